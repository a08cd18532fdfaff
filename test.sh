#!/usr/bin/env bash
# Installs what is missing, checks the C++ files' formatting, builds, and
# runs every test: the plain build (with the seed corpora replayed), a
# Release build (built only), clang-tidy over the product code, the engine,
# the run and the command line under ThreadSanitizer, the whole suite under
# AddressSanitizer with UndefinedBehaviorSanitizer, and a bounded libFuzzer
# campaign per target. Every build but the fuzzers' treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh --tests
jobs=$(nproc)

echo "== clang-format: every tracked C++ file"
mapfile -t cxx_files < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror "${cxx_files[@]}"

echo "== plain build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXREEL_BUILD_TESTS=ON -DPIXREEL_BUILD_APP=ON \
  -DPIXREEL_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== Release build: the program as a user or a packager builds it"
# -O3 warns where -O2 does not; built only, warnings still errors.
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DPIXREEL_BUILD_TESTS=OFF -DPIXREEL_BUILD_APP=ON \
  -DPIXREEL_WERROR=ON
cmake --build build-release -j"$jobs"

echo "== clang-tidy: the product code"
mapfile -t sources < <(git ls-files 'base/*.cpp' 'sockets/*.cpp' 'engine/*.cpp' 'app/*.cpp')
run-clang-tidy -quiet -p build "${sources[@]}" >build/clang-tidy.log 2>&1 || {
  cat build/clang-tidy.log
  exit 1
}

echo "== ThreadSanitizer: sockets, engine, the run, the command line and the test servers"
# The window is left out: Qt itself is not built with the sanitizer.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXREEL_BUILD_TESTS=ON \
  -DPIXREEL_BUILD_APP=ON -DPIXREEL_BUILD_WINDOW=OFF -DPIXREEL_SANITIZE=thread -DPIXREEL_WERROR=ON
cmake --build build-tsan -j"$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -R '^(sockets|engine|run|cli|support)\.'

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: everything"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXREEL_BUILD_TESTS=ON \
  -DPIXREEL_SANITIZE=address,undefined -DPIXREEL_WERROR=ON
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== libFuzzer targets, a bounded number of inputs each"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXREEL_BUILD_FUZZ=ON \
  -DPIXREEL_SANITIZE=address,undefined -DPIXREEL_BUILD_APP=OFF -DPIXREEL_BUILD_TESTS=OFF
cmake --build build-fuzz -j"$jobs"
ctest --test-dir build-fuzz/fuzz --output-on-failure -j"$jobs"

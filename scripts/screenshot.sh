#!/usr/bin/env bash
# Saves docs/window.png: the window after a real run (two files fetched from
# the window tests' local server), drawn without a display. Builds the window
# tests first when needed; PIXREEL_BUILD_DIR picks the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PIXREEL_BUILD_DIR:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXREEL_BUILD_TESTS=ON >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target window_tests
mkdir -p docs
rm -f docs/window.png
# A UTF-8 locale for the system texts the run may show.
LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen PIXREEL_WINDOW_SHOT="$PWD/docs/window.png" \
  "$build/tests/window_tests" --gtest_filter='WindowRun.TwoUrlsWithOneShortBody*' >/dev/null
test -s docs/window.png
echo "docs/window.png"

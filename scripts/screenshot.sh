#!/usr/bin/env bash
# Saves docs/window.png and docs/window-en.png: the window after a real run
# (two files fetched from the window tests' local server), as written and in
# English, drawn without a display (or on the one in QT_QPA_PLATFORM, such
# as Xvfb's). Builds the window tests first when needed; PIXREEL_BUILD_DIR
# picks the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PIXREEL_BUILD_DIR:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXREEL_BUILD_TESTS=ON >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target window_ui_tests
mkdir -p docs
shot() {
  rm -f "docs/$1"
  # A UTF-8 locale for the system texts the run may show.
  LC_ALL=C.UTF-8 QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} PIXREEL_WINDOW_SHOT="$PWD/docs/$1" \
    "$build/tests/window_ui_tests" --gtest_filter="$2" >/dev/null
  test -s "docs/$1"
  echo "docs/$1"
}
shot window.png 'WindowRun.TwoUrlsWithOneShortBody*'
shot window-en.png 'EnglishRun.ShowsTheRunsOwnLines*'

#!/usr/bin/env bash
# Installs what is missing, builds, and runs Pixreel: the window when given
# no arguments, the command-line front end (pixreel-cli) when given some.
#   ./run.sh
#   ./run.sh --count 20 --pad 'http://host/gallery/(*).jpg'
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXREEL_BUILD_TESTS=OFF -DPIXREEL_BUILD_APP=ON >/dev/null
cmake --build build -j"$(nproc)" --target pixreel pixreel-cli >/dev/null
if (($# == 0)); then
  exec build/app/window/pixreel
fi
exec build/app/cli/pixreel-cli "$@"

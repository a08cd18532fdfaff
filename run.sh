#!/usr/bin/env bash
# Installs what is missing, builds, and runs Pixreel: the window when given
# no arguments, the command-line front end (pixreel-cli) when given some.
#   ./run.sh
#   ./run.sh --count 20 --pad 'http://host/gallery/(*).jpg'
# The build is the checkout's (build/ beside this script), whole, so that
# `cmake --install build` finds every file it installs (the manual pages
# too); the program runs in the caller's folder, where its files go unless
# --dir names another.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXREEL_BUILD_TESTS=OFF \
  -DPIXREEL_BUILD_APP=ON >/dev/null
cmake --build "$here/build" -j"$(nproc)" >/dev/null
if (($# == 0)); then
  exec "$here/build/app/window/pixreel"
fi
exec "$here/build/app/cli/pixreel-cli" "$@"

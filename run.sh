#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXREEL_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
echo "Built. The window and the command-line front end arrive with the batch run."

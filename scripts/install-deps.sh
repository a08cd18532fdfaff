#!/usr/bin/env bash
# Installs the Debian packages the program needs; with --tests also what the
# tests and benchmarks need, with --bench that and what only the benchmarks
# run: bench/run.sh's peers, bench/window.sh's window manager. Only what is
# missing is installed.
set -euo pipefail

packages=(build-essential cmake pkg-config zlib1g-dev libssl-dev libidn2-dev libnghttp2-dev nlohmann-json3-dev libsqlite3-dev ca-certificates qt6-base-dev qt6-l10n-tools libqt6svg6 fonts-wqy-microhei)
if [[ "${1:-}" == "--tests" || "${1:-}" == "--bench" ]]; then
  packages+=(libgtest-dev python3-h2 nginx-light openssl curl wget time clang libclang-rt-14-dev clang-tidy clang-format xvfb xauth groff-base man-db lintian)
fi
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(aria2 strace openbox x11-utils)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

#!/usr/bin/env bash
# Times `pixreel-cli --split 8` on one large file from an nginx that limits
# each connection to 20 MiB/s (`limit_rate 20m;`, as video and archive hosts
# do) against curl (one connection) and `aria2c -x 8 -s 8`, checks every
# saved file against the original, and writes the rows into bench/split.md.
# Usage: bench/split.sh [REPEATS] [MIB]   (default 3 runs, best kept; 1024 MiB)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
repeats=${1:-3}
mib=${2:-1024}

# shellcheck source=bench/common.sh
source "$here/common.sh"
"$root/scripts/install-deps.sh" --bench
need_tools nginx curl aria2c
build_cli

work=$(mktemp -d "${TMPDIR:-/tmp}/pixreel-split-bench-XXXXXX")
nginx_pid=""
trap clean_up_bench EXIT INT TERM

# The file and one saved copy at a time.
free_mib=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
((free_mib > 2 * mib + 512)) || { echo "$work has $free_mib MiB free, $((2 * mib + 512)) needed"; exit 1; }
mkdir -p "$work/www" "$work/logs" "$work/tmp"
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/www/big.bin"

start_nginx() {
  { nginx_conf_head "application/octet-stream bin;"; cat <<CONF; } > "$work/nginx.conf"
  sendfile on;
  server {
    listen 127.0.0.1:$1;
    root $work/www;
    location /slow/ { alias $work/www/; limit_rate 20m; }
  }
}
CONF
  run_nginx "$1" big.bin
}
start_on_a_free_port
url="http://127.0.0.1:$port/slow/big.bin"

# The last run saved one file, the original's bytes.
check_big() {
  local saved
  saved=$(find "$work/out" -type f)
  [[ $(wc -l <<< "$saved") -eq 1 ]] && cmp -s "$saved" "$work/www/big.bin" ||
    { echo "the saved file is not the original"; exit 1; }
}

echo "Timing $mib MiB at 20 MiB/s a connection ($repeats runs each, best kept) ..."
best_of pixreel_split8 "$cli" --split 8 --dir "$work/out" "$url"; check_big
best_of aria2c_x8_s8 aria2c -q -x 8 -s 8 -d "$work/out" -o big.bin "$url"; check_big
best_of curl curl -s -o "$work/out/big.bin" "$url"; check_big

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
machine="$(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(uname -sr)"
{
  echo "# One file over several connections"
  echo
  echo "\`bench/split.sh [REPEATS] [MIB]\` serves one file of $mib MiB from nginx on"
  echo "127.0.0.1 with \`limit_rate 20m;\` (20 MiB/s a connection) and times each"
  echo "client saving it to disk, best of $repeats runs; every saved file is compared"
  echo "with the original. Machine: $machine."
  echo
  echo "| client | wall s | peak RSS KiB | CPU s | against curl | against aria2c |"
  echo "|---|---|---|---|---|---|"
  for name in pixreel_split8 aria2c_x8_s8 curl; do
    echo "| $name | ${wall[$name]} | ${rss[$name]} | ${cpu[$name]} | $(ratio "${wall[$name]}" "${wall[curl]}")x | $(ratio "${wall[$name]}" "${wall[aria2c_x8_s8]}")x |"
  done
  echo
  echo "Goals: \`--split 8\` at most 0.20x curl and at most 1.10x \`aria2c -x 8 -s 8\`."
} > "$here/split.md"
echo "Written to bench/split.md"

#!/usr/bin/env bash
# A 1 GiB download killed (SIGKILL) at about half and run again with -C -,
# against nginx on 127.0.0.1: the file's sha256 must be right, and the bytes
# fetched again (the body bytes nginx sent in both runs past the file's
# size) at most 4 MiB + 1 % of the file.
# Usage: bench/resume.sh [RATE]   (the first run's --limit-rate, default 256M,
# so that "about half" can be caught by polling the part)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
rate=${1:-256M}
size=$((1024 * 1024 * 1024))

# shellcheck source=bench/common.sh
source "$here/common.sh"
"$root/scripts/install-deps.sh" --bench
need_tools nginx curl sha256sum
build_cli

work=$(mktemp -d "${TMPDIR:-/tmp}/pixreel-bench-XXXXXX")
nginx_pid=""
cli_pid=""
cleanup() {
  [[ -n "$cli_pid" ]] && kill -KILL "$cli_pid" 2>/dev/null || true
  clean_up_bench
}
trap cleanup EXIT INT TERM

free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
((free_kib >= 3 * 1024 * 1024)) || { echo "needs 3 GiB free in $work"; exit 1; }
mkdir -p "$work/www" "$work/logs" "$work/tmp" "$work/out"
head -c "$size" /dev/urandom > "$work/www/big.bin"
want=$(sha256sum "$work/www/big.bin" | cut -d' ' -f1)

start_nginx() {
  { nginx_conf_head "application/octet-stream bin;"; cat <<CONF; } > "$work/nginx.conf"
  sendfile on;
  log_format sent '\$request_uri \$status \$body_bytes_sent "\$http_range" "\$http_if_range"';
  server {
    listen 127.0.0.1:$1;
    root $work/www;
    access_log $work/logs/access.log sent;
    location = /probe { return 204; }
  }
}
CONF
  run_nginx "$1" probe
}
start_on_a_free_port
url="http://127.0.0.1:$port/big.bin"
echo "First run, killed at about half ($rate/s) ..."
"$cli" -C - --limit-rate "$rate" --dir "$work/out" -o big.bin "$url" >/dev/null 2>"$work/first.err" &
cli_pid=$!
part=""
for _ in $(seq 6000); do
  part=$(find "$work/out" -maxdepth 1 -name '.pixreel-*.part' | head -1)
  if [[ -n "$part" ]] && (($(stat -c %s "$part") >= size / 2)); then break; fi
  kill -0 "$cli_pid" 2>/dev/null || { echo "the first run ended by itself:"; cat "$work/first.err"; exit 1; }
  sleep 0.01
done
kill -KILL "$cli_pid"
wait "$cli_pid" 2>/dev/null || true
cli_pid=""
[[ -n "$part" && -f "$part" ]] || { echo "no part file"; exit 1; }
held=$(stat -c %s "$part")
recorded=$(grep -o '"held":\[\[0,[0-9]*' "$part.json" | grep -o '[0-9]*$' || echo 0)
[[ ! -e "$work/out/big.bin" ]] || { echo "a partial file has the final name"; exit 1; }

echo "Second run, -C - ..."
t0=$(date +%s%N)
"$cli" -C - --dir "$work/out" -o big.bin "$url" >/dev/null 2>"$work/second.err" ||
  { echo "the second run failed:"; cat "$work/second.err"; exit 1; }
t1=$(date +%s%N)
got=$(sha256sum "$work/out/big.bin" | cut -d' ' -f1)
left=$(find "$work/out" -maxdepth 1 -name '.pixreel-*' | wc -l)

stop_nginx
nginx_pid=""
mapfile -t lines < "$work/logs/access.log"
first_sent=$(awk 'NR == 2 { print $3 }' "$work/logs/access.log")
second_sent=$(awk 'NR == 3 { print $3 }' "$work/logs/access.log")
second_status=$(awk 'NR == 3 { print $2 }' "$work/logs/access.log")
from=$((size - second_sent))
# Sent twice, as nginx counts the body bytes of both runs: the first run's
# socket buffers and its unwritten buffer included, the part's lag too.
again=$((first_sent + second_sent - size))
lag=$((held - from))
goal=$((4 * 1024 * 1024 + size / 100))
mib() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1048576 }'; }

echo "  nginx: ${lines[1]:-}"
echo "  nginx: ${lines[2]:-}"
printf "  part at the kill: %d bytes (%.1f %% of the file), its record %d\n" "$held" \
  "$(awk -v h="$held" -v s="$size" 'BEGIN { print 100 * h / s }')" "$recorded"
printf "  second run: %s from byte %d, %d bytes in %s s\n" "$second_status" "$from" "$second_sent" \
  "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", (b - a) / 1e9 }')"
printf "  fetched again: %d bytes (%s MiB; goal at most %s MiB), of which the part's bytes past its record %d\n" \
  "$again" "$(mib "$again")" "$(mib "$goal")" "$lag"
echo "  sha256: $([[ "$got" == "$want" ]] && echo right || echo WRONG); parts left: $left"
[[ "$got" == "$want" && "$left" -eq 0 && "$second_status" == 206 && "$again" -le "$goal" ]] ||
  { echo "FAILED"; exit 1; }
echo "OK"

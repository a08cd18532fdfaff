#!/usr/bin/env bash
# Times pixreel-cli against a server that serves two requests at a time and
# answers 503 past them (bench/two_connection_server.py: 30 files of 20 KiB,
# 50 ms each): -j 8 --per-host auto, without --retry, against --per-host 2,
# which knows the limit, and writes the rows into bench/pacing.md.
# Usage: bench/pacing.sh [REPEATS]   (default 5; best run kept)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
repeats=${1:-5}
files=30
size=20480

# shellcheck source=bench/common.sh
source "$here/common.sh"
need_tools python3
build_cli

work=$(mktemp -d "${TMPDIR:-/tmp}/pixreel-pacing-bench-XXXXXX")
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

python3 "$here/two_connection_server.py" --max 2 --size "$size" --delay-ms 50 > "$work/server.out" &
server_pid=$!
for _ in $(seq 100); do grep -q listening "$work/server.out" 2>/dev/null && break; sleep 0.05; done
port=$(awk '/listening/ { print $2 }' "$work/server.out")
[[ -n "$port" ]] || { echo "the server did not start"; exit 1; }
pattern="http://127.0.0.1:$port/(*).jpg"

# One run into a fresh folder: "SECONDS WHOLE" (files of the full size).
time_run() {
  local out="$work/out" start end
  rm -rf "$out"
  mkdir -p "$out"
  start=$(date +%s.%N)
  "$cli" --count "$files" --dir "$out" "$@" "$pattern" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  local whole
  whole=$(find "$out" -type f -size "${size}c" | wc -l)
  echo "$(echo "$end - $start" | bc -l) $whole"
}

# The best of REPEATS runs that got every file (else the last run's count).
best_run() {
  local best="" whole=0 line t w
  for _ in $(seq "$repeats"); do
    line=$(time_run "$@")
    t=${line% *}
    w=${line#* }
    whole=$w
    [[ "$w" == "$files" ]] || continue
    if [[ -z "$best" ]] || (($(echo "$t < $best" | bc -l))); then best=$t; fi
  done
  if [[ -z "$best" ]]; then echo "- $whole"; else printf '%.4f %s\n' "$best" "$whole"; fi
}

read -r fixed fixed_whole < <(best_run -j 8 --per-host 2)
read -r auto auto_whole < <(best_run -j 8 --per-host auto)
read -r plain plain_whole < <(time_run -j 8)
read -r retry retry_whole < <(time_run -j 8 --retry 5)

ratio="-"
[[ "$fixed" != "-" && "$auto" != "-" ]] && ratio=$(printf '%.2f' "$(echo "$auto / $fixed" | bc -l)")
machine="$(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(uname -sr)"
{
  echo "# Pacing against a two-connection server"
  echo
  echo "\`bench/pacing.sh [REPEATS]\` starts \`bench/two_connection_server.py\` on 127.0.0.1"
  echo "($files files of $size bytes, 50 ms each, at most two requests at a time, 503"
  echo "past them) and times pixreel-cli on the whole series, none but the last"
  echo "row with \`--retry\`."
  echo
  echo "Last run: $(date -u +%Y-%m-%d), $machine, best of $repeats runs."
  echo
  echo "| Case | time | files whole | against --per-host 2 | goal |"
  echo "|---|---|---|---|---|"
  echo "| -j 8 --per-host 2 | $fixed s | $fixed_whole/$files | 1.00 | |"
  echo "| -j 8 --per-host auto | $auto s | $auto_whole/$files | $ratio | every file, <= 1.50 |"
  echo "| -j 8 (no cap), one run | $(printf '%.4f' "$plain") s | $plain_whole/$files | | |"
  echo "| -j 8 --retry 5, one run | $(printf '%.4f' "$retry") s | $retry_whole/$files | | |"
} > "$here/pacing.md"
cat "$here/pacing.md"

#!/usr/bin/env bash
# CPU (user + system) and wall of pixreel-cli --keep-alive --jobs 16 against
# curl -Z --parallel-max 16 on many small files from one nginx on 127.0.0.1,
# over http. Given a second pixreel-cli (a build of another revision), it is
# timed in the same runs, interleaved, so that both see the same machine.
# Usage: bench/cpu.sh [REPEATS] [OTHER_CLI]   (default 5; best run kept)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
repeats=${1:-5}
other=${2:-}

# shellcheck source=bench/common.sh
source "$here/common.sh"
need_tools nginx curl
build_cli file_create_bench

work=$(mktemp -d "${TMPDIR:-/tmp}/pixreel-cpu-bench-XXXXXX")
nginx_pid=""
trap clean_up_bench EXIT INT TERM

mkdir -p "$work/www" "$work/logs" "$work/tmp"
make_noise_files gallery:1000:20480 tiny:5000:1024

start_nginx() {
  local port=$1
  { nginx_conf_head "image/jpeg jpg;"; cat <<CONF; } > "$work/nginx.conf"
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
  run_nginx "$port" gallery/1.jpg
}
start_on_a_free_port
base="http://127.0.0.1:$port"


# One repeat of every client per round, so that a slow moment of the
# machine costs each the same; best_of keeps the best of each.
round() {  # round NAME COUNT PATH: each client once on COUNT files of PATH
  local name=$1 count=$2 path=$3
  repeats=1
  best_of "${name}_pixreel" "$cli" --keep-alive --jobs 16 --count "$count" --dir "$work/out" "$base/$path/(*).jpg"
  check_files "$count"; keep_best "${name}_pixreel"
  if [[ -n "$other" ]]; then
    best_of "${name}_other" "$other" --keep-alive --jobs 16 --count "$count" --dir "$work/out" \
      "$base/$path/(*).jpg"
    check_files "$count"; keep_best "${name}_other"
  fi
  best_of "${name}_curl" curl -s -Z --parallel-max 16 "$base/$path/[1-$count].jpg" -o "$work/out/#1.jpg"
  check_files "$count"; keep_best "${name}_curl"
}
rounds=$repeats
for _ in $(seq "$rounds"); do
  round small 1000 gallery
  round tiny 5000 tiny
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'; }
echo
echo "| case | client | wall | CPU | wall / curl | CPU / curl |"
echo "|---|---|---|---|---|---|"
for c in small tiny; do
  label="1000 x 20 KiB"; [[ $c == tiny ]] && label="5000 x 1 KiB"
  clients=(pixreel); [[ -n "$other" ]] && clients=(other pixreel)
  for k in "${clients[@]}" curl; do
    who="pixreel (this tree)"; [[ $k == other ]] && who="pixreel (other build)"; [[ $k == curl ]] && who="curl -Z"
    echo "| $label | $who | ${best_wall[${c}_$k]} s | ${best_cpu[${c}_$k]} s |" \
      "$(ratio "${best_wall[${c}_$k]}" "${best_wall[${c}_curl]}") | $(ratio "${best_cpu[${c}_$k]}" "${best_cpu[${c}_curl]}") |"
  done
done
echo
echo "File creation, 5000 files of 1 KiB, best of 5 (us a file):"
for fs in "$work" /dev/shm; do
  [[ -d "$fs" && -w "$fs" ]] || continue
  "$build/bench/file_create_bench" "$fs" 5000 5
done

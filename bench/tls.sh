#!/usr/bin/env bash
# Times pixreel-cli over https side by side with curl against one nginx on
# 127.0.0.1 with a throw-away CA: a run of one tiny file (process start to
# exit), many small files on kept connections at -j 16 (CPU) and one file
# of 2 GiB (wall). Given a second pixreel-cli (an earlier build, say), it is
# timed beside the first in the same run. Writes the rows into bench/tls.md.
# Usage: bench/tls.sh [REPEATS] [OTHER_CLI]   (default 5; best run kept)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
repeats=${1:-5}
other=${2:-}

# shellcheck source=bench/common.sh
source "$here/common.sh"
need_tools nginx curl openssl
build_cli

work=$(mktemp -d "${TMPDIR:-/tmp}/pixreel-tls-bench-XXXXXX")
nginx_pid=""
trap clean_up_bench EXIT INT TERM

echo "Generating the files in $work ..."
mkdir -p "$work/www" "$work/logs" "$work/tmp"
make_noise_files gallery:1000:20480 tiny:5000:1024
make_huge_file
make_bench_ca

start_nginx() {
  local port=$1
  { nginx_conf_head "image/jpeg jpg; application/octet-stream bin;"; plain_and_tls_servers "$port"; } > "$work/nginx.conf"
  run_nginx "$port" gallery/1.jpg
}
start_on_a_free_port
tls_base="https://localhost:$((port + 1))"

check_huge() {
  cmp "$work/www/huge.bin" "$(find "$work/out" -type f | head -1)" || { echo "$1: the large file differs"; exit 1; }
}

# pixreel trusts the system store and PIXREEL_CA_FILE; curl on Debian, given
# --cacert, the file and the system store's hashed folder (its CApath).
clients=(new)
declare -A bin=([new]="$cli")
[[ -n "$other" ]] && clients+=(other) && bin[other]=$other
ca=(env PIXREEL_CA_FILE="$work/ca.pem")
echo "Timing ($repeats runs each, best kept) ..."
for c in "${clients[@]}"; do
  best_of "${c}_tiny" "${ca[@]}" "${bin[$c]}" --count 1 --dir "$work/out" "$tls_base/tiny/(*).jpg"; check_files 1
done
best_of curl_tiny curl -s --cacert "$work/ca.pem" "$tls_base/tiny/1.jpg" -o "$work/out/1.jpg"; check_files 1
for n in 1000 5000; do
  folder=gallery; [[ $n == 5000 ]] && folder=tiny
  for c in "${clients[@]}"; do
    best_of "${c}_j16_$n" "${ca[@]}" "${bin[$c]}" --keep-alive --jobs 16 --count "$n" --dir "$work/out" \
      "$tls_base/$folder/(*).jpg"
    check_files "$n"
  done
  best_of "curl_j16_$n" curl -s --cacert "$work/ca.pem" --http1.1 -Z --parallel-max 16 \
    "$tls_base/$folder/[1-$n].jpg" -o "$work/out/#1.jpg"
  check_files "$n"
done
for c in "${clients[@]}"; do
  best_of "${c}_huge" "${ca[@]}" "${bin[$c]}" --count 1 --dir "$work/out" "$tls_base/huge.bin"; check_files 1
  check_huge "$c"
done
best_of curl_huge curl -s --cacert "$work/ca.pem" "$tls_base/huge.bin" -o "$work/out/huge.bin"; check_huge curl
rm -rf "$work/out"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
row() {  # row CASE KEY WHAT GOAL
  local -n m=$3
  local line="| $1 | ${m[new_$2]} s | ${m[curl_$2]} s | $(ratio "${m[new_$2]}" "${m[curl_$2]}")"
  if [[ -n "$other" ]]; then
    line+=" | ${m[other_$2]} s | $(ratio "${m[other_$2]}" "${m[curl_$2]}")"
  fi
  echo "$line | $4 |"
}
head_line="| Case (https, loopback) | pixreel | curl | ratio"
rule="|---|---|---|---"
[[ -n "$other" ]] && head_line+=" | other pixreel | its ratio" && rule+="|---|---"
table=$(
  echo "$head_line | goal |"
  echo "$rule|---|"
  row "1 tiny file, --count 1, process start to exit" tiny wall "<= 1.00"
  row "1000 x 20 KiB, -j 16 --keep-alive, CPU" j16_1000 cpu "<= 1.20"
  row "1000 x 20 KiB, -j 16 --keep-alive, wall" j16_1000 wall "<= 1.00"
  row "5000 x 1 KiB, -j 16 --keep-alive, CPU" j16_5000 cpu "<= 1.20"
  row "5000 x 1 KiB, -j 16 --keep-alive, wall" j16_5000 wall "<= 1.00"
  row "1 x $huge_mib MiB, wall" huge wall "<= 0.90"
)
echo
echo "$table"
machine="$(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(uname -sr)"
{
  echo "# TLS benchmark"
  echo
  echo "\`bench/tls.sh [REPEATS] [OTHER_CLI]\`: pixreel-cli over https beside curl (\`--cacert\` of the"
  echo "bench's CA, which Debian's curl trusts beside the system store's hashed folder, as pixreel does)."
  echo
  echo "Last run: $(date -u +%Y-%m-%d), $machine, best of $repeats runs."
  echo
  echo "$table"
} > "$here/tls.md"
echo
echo "Written to bench/tls.md"

#!/usr/bin/env bash
# One file of 2 GiB from one nginx on 127.0.0.1, over http and https:
# pixreel-cli beside curl, each client once a round so that all see the same
# moments of the machine, best wall of REPEATS rounds and, of that run, the
# CPU time (user + system) and pixreel's peak resident memory. Given a second pixreel-cli (a build of
# another revision), it is timed in the same rounds. The file is made only
# when its folder has room for it and one copy with room to spare, else it
# is 1 GiB. Writes the rows into bench/big_file.md.
# Usage: bench/big_file.sh [REPEATS] [OTHER_CLI]   (default 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
repeats=${1:-5}
other=${2:-}

# shellcheck source=bench/common.sh
source "$here/common.sh"
need_tools nginx curl openssl cmp
build_cli

work=$(mktemp -d "${TMPDIR:-/tmp}/pixreel-big-bench-XXXXXX")
nginx_pid=""
trap clean_up_bench EXIT INT TERM

mkdir -p "$work/www" "$work/logs" "$work/tmp"
make_huge_file
make_bench_ca

start_nginx() {
  local port=$1
  { nginx_conf_head "application/octet-stream bin;"; plain_and_tls_servers "$port"; } > "$work/nginx.conf"
  run_nginx "$port" huge.bin
}
start_on_a_free_port
declare -A base=([http]="http://127.0.0.1:$port" [https]="https://localhost:$((port + 1))")

check_huge() {  # check_huge WHO: the one file saved is the original
  local f; f=$(find "$work/out" -type f | head -1)
  if [[ -z "$f" ]] || ! cmp -s "$work/www/huge.bin" "$f"; then echo "$1: the saved file differs"; exit 1; fi
}

ca=(env PIXREEL_CA_FILE="$work/ca.pem")
clients=(pixreel); [[ -n "$other" ]] && clients+=(other)
declare -A bin=([pixreel]="$cli" [other]="$other")
repeats_asked=$repeats
repeats=1
echo "Timing ($repeats_asked rounds, best kept) ..."
for _ in $(seq "$repeats_asked"); do
  for scheme in http https; do
    for c in "${clients[@]}"; do
      best_of "${scheme}_$c" "${ca[@]}" "${bin[$c]}" --count 1 --dir "$work/out" "${base[$scheme]}/huge.bin"
      check_huge "${scheme}_$c"; keep_best "${scheme}_$c"
    done
    best_of "${scheme}_curl" curl -s --cacert "$work/ca.pem" "${base[$scheme]}/huge.bin" -o "$work/out/huge.bin"
    check_huge "${scheme}_curl"; keep_best "${scheme}_curl"
  done
done
rm -rf "$work/out"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
head_line="| Case (loopback) | pixreel | CPU | peak RSS | curl | CPU | ratio"
rule="|---|---|---|---|---|---|---"
[[ -n "$other" ]] && head_line+=" | other pixreel | CPU | its ratio" && rule+="|---|---|---"
table=$(
  echo "$head_line | goal |"
  echo "$rule|---|"
  for scheme in http https; do
    goal="<= 0.70"; [[ $scheme == https ]] && goal="<= 0.90"
    line="| 1 x $huge_mib MiB over $scheme, wall | ${best_wall[${scheme}_pixreel]} s | ${best_cpu[${scheme}_pixreel]} s"
    line+=" | ${best_rss[${scheme}_pixreel]} KiB | ${best_wall[${scheme}_curl]} s | ${best_cpu[${scheme}_curl]} s"
    line+=" | $(ratio "${best_wall[${scheme}_pixreel]}" "${best_wall[${scheme}_curl]}")"
    if [[ -n "$other" ]]; then
      line+=" | ${best_wall[${scheme}_other]} s | ${best_cpu[${scheme}_other]} s"
      line+=" | $(ratio "${best_wall[${scheme}_other]}" "${best_wall[${scheme}_curl]}")"
    fi
    echo "$line | $goal |"
  done
)
echo
echo "$table"
machine="$(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(uname -sr)"
load=$(awk '{ print $1 }' /proc/loadavg)
{
  echo "# One big file"
  echo
  echo "\`bench/big_file.sh [REPEATS] [OTHER_CLI]\`: one file from nginx on 127.0.0.1, pixreel-cli beside"
  echo "curl, each client once a round, best of the rounds."
  echo
  echo "Last run: $(date -u +%Y-%m-%d), $machine, load $load at the end, best of $repeats_asked rounds."
  echo
  echo "$table"
} > "$here/big_file.md"
echo
echo "Written to bench/big_file.md"

#!/usr/bin/env bash
# Times pixreel-cli --http2 side by side with curl --http2 -Z and aria2c -j16
# (which speaks no HTTP/2, so HTTP/1.1 on kept connections) against one nginx
# on 127.0.0.1 that offers h2 by ALPN: many small files over https through
# the delaying proxy at 20 ms and at 50 ms, and on loopback. Each client runs
# once a round, interleaved, so that all see the same moments of the
# machine; the best of REPEATS rounds is kept. Writes the table into
# bench/h2.md.
# Usage: bench/h2.sh [REPEATS]   (default 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
repeats=${1:-5}

# shellcheck source=bench/common.sh
source "$here/common.sh"
need_tools nginx curl openssl aria2c perl
build_cli delay_proxy

work=$(mktemp -d "${TMPDIR:-/tmp}/pixreel-h2-bench-XXXXXX")
nginx_pid=""
trap clean_up_bench EXIT INT TERM
load_before=$(awk '{ print $1, $2, $3 }' /proc/loadavg)

echo "Generating the files in $work ..."
mkdir -p "$work/www" "$work/logs" "$work/tmp"
make_noise_files mid:200:51200 small:2000:5120 gallery:1000:20480 tiny:5000:1024
make_bench_ca

# Plain http for the start's probe and nginx's count of accepted
# connections; the files over https with h2 offered by ALPN (a client that
# offers only http/1.1, as aria2c does, gets HTTP/1.1 on the same port).
start_nginx() {
  local port=$1
  { nginx_conf_head "image/jpeg jpg;"; cat <<CONF; } > "$work/nginx.conf"
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location = /nginx_status { stub_status; }
  }
  server {
    listen 127.0.0.1:$((port + 1)) ssl http2;
    root $work/www;
    ssl_certificate $work/srv.pem;
    ssl_certificate_key $work/srv.key;
  }
}
CONF
  run_nginx "$port" gallery/1.jpg
}
start_on_a_free_port
tls_port=$((port + 1))
# The base of the https URLs for each way to the server.
declare -A via=([loopback]="https://localhost:$tls_port")
for ms in 20 50; do
  start_delay_proxy "$tls_port" "$ms" "$ms" || { echo "the delaying proxy of $ms ms did not start"; exit 1; }
  via[${ms}ms]="https://localhost:$delay_port"
  # Two requests on one h2 connection: a new connection's first bytes are
  # held twice the delay, the next request once.
  mapfile -t held < <(curl -s --http2 --cacert "$work/ca.pem" -o "$work/held1.jpg" -o "$work/held2.jpg" \
    -w '%{time_total}\n' "${via[${ms}ms]}/mid/1.jpg" "${via[${ms}ms]}/mid/2.jpg")
  if ! cmp -s "$work/held1.jpg" "$work/www/mid/1.jpg" || ! cmp -s "$work/held2.jpg" "$work/www/mid/2.jpg"; then
    echo "the delaying proxy of $ms ms changed a body"; exit 1
  fi
  awk -v a="${held[0]:-0}" -v b="${held[1]:-0}" -v d="$ms" 'BEGIN { exit !(a >= 2 * d / 1000 && b >= d / 1000) }' ||
    { echo "the delaying proxy of $ms ms held the requests ${held[*]} s"; exit 1; }
  echo "  through $ms ms: a new connection's request ${held[0]} s, the next on it ${held[1]} s"
done

accepted() { curl -s "http://127.0.0.1:$port/nginx_status" | awk 'NR == 3 { print $1 }'; }
# once NAME CMD...: one timed run of CMD (best_of with one repeat) and the
# connections it opened (nginx's count around it, less the count's own
# request); kept with keep_best, and in conns, if the fastest so far.
declare -A conns
once() {
  local name=$1 before; shift
  before=$(accepted)
  repeats=1 best_of "$name" "$@"
  local opened=$(($(accepted) - before - 1))
  keep_best "$name"
  if [[ -n "$kept" ]]; then conns[$name]=$opened; fi
}

ca=(env PIXREEL_CA_FILE="$work/ca.pem")
# aria2c: its defaults keep -j connections to the host and reuse them, the
# most reuse it has (--enable-http-pipelining over https costs it a
# connection a file). A fresh folder each run, so no --allow-overwrite;
# --no-conf keeps a user's aria2.conf out of the figures.
aria2_opts=(--no-conf -q)
# run_case CASE VIA FOLDER COUNT JOBS PER_HOST PEERS...: each client once on
# COUNT files of FOLDER, its files checked. PEERS: curl, aria2c.
run_case() {
  local name=$1 base=${via[$2]} folder=$3 count=$4 jobs=$5 per_host=$6 peer; shift 6
  local limit=(); [[ $per_host != - ]] && limit=(--per-host "$per_host")
  once "${name}_pixreel" "${ca[@]}" "$cli" --http2 --jobs "$jobs" "${limit[@]}" --count "$count" \
    --dir "$work/out" "$base/$folder/(*).jpg"
  check_files "$count"; check_bodies "$work/www/$folder" 1 "$count"
  for peer in "$@"; do
    case $peer in
      curl)
        once "${name}_curl" curl -s --cacert "$work/ca.pem" --http2 -Z --parallel-max "$jobs" \
          "$base/$folder/[1-$count].jpg" -o "$work/out/#1.jpg" ;;
      aria2c)
        seq "$count" | sed "s|.*|$base/$folder/&.jpg|" > "$work/urls.txt"
        once "${name}_aria2c" aria2c "${aria2_opts[@]}" -j"$jobs" --ca-certificate="$work/ca.pem" \
          -i "$work/urls.txt" -d "$work/out" ;;
    esac
    check_files "$count"; check_bodies "$work/www/$folder" 1 "$count"
  done
}

# Cases: NAME VIA FOLDER COUNT JOBS PER_HOST PEERS, and the text of the row.
cases=()
declare -A label goal
add_case() {  # add_case TEXT GOAL NAME VIA FOLDER COUNT JOBS PER_HOST PEERS...
  label[$3]=$1; goal[$3]=$2; shift 2
  cases+=("$*")
}
for ms in 20 50; do
  for set in "mid 200 50" "small 2000 5"; do
    read -r folder count kib <<< "$set"
    add_case "$ms ms, $count x $kib KiB, --http2 -j 64 --per-host 1" "wall <= 1.00" \
      "d${ms}_${folder}_j64" "${ms}ms" "$folder" "$count" 64 1 curl
    add_case "$ms ms, $count x $kib KiB, --http2 -j 16" "wall <= 1.00" \
      "d${ms}_${folder}_j16" "${ms}ms" "$folder" "$count" 16 - curl aria2c
  done
done
add_case "loopback, 1000 x 20 KiB, --http2 -j 16" "wall and CPU <= 1.00" lo_gallery_j16 loopback gallery 1000 16 - curl
add_case "loopback, 5000 x 1 KiB, --http2 -j 16" "wall and CPU <= 1.00" lo_tiny_j16 loopback tiny 5000 16 - curl

echo "Timing ($repeats rounds, each client once a round, best kept) ..."
for round in $(seq "$repeats"); do
  echo " round $round"
  for c in "${cases[@]}"; do
    # shellcheck disable=SC2086 # a case is its words
    run_case $c
  done
done
rm -rf "$work/out"
load_after=$(awk '{ print $1, $2, $3 }' /proc/loadavg)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else printf "-" }'; }
peer_text() {  # peer_text PEER JOBS
  case $1 in
    curl) echo "curl --http2 -Z --parallel-max $2" ;;
    aria2c) echo "aria2c -j$2 (HTTP/1.1: no h2)" ;;
  esac
}
table=$(
  echo "| Case (https) | pixreel wall | CPU | conns | peer | peer wall | CPU | conns | wall ratio | CPU ratio | goal |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
  for c in "${cases[@]}"; do
    read -r name _ _ _ jobs _ peers <<< "$c"
    p="${name}_pixreel"
    for peer in $peers; do
      q="${name}_$peer"
      echo "| ${label[$name]} | ${best_wall[$p]} s | ${best_cpu[$p]} s | ${conns[$p]} |" \
        "$(peer_text "$peer" "$jobs") | ${best_wall[$q]} s | ${best_cpu[$q]} s | ${conns[$q]} |" \
        "$(ratio "${best_wall[$p]}" "${best_wall[$q]}") | $(ratio "${best_cpu[$p]}" "${best_cpu[$q]}") | ${goal[$name]} |"
    done
  done
)
echo
echo "$table"
revision=$(git -C "$root" describe --always --dirty 2>/dev/null || echo "an unknown revision")
machine="$(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(uname -sr)"
{
  echo "# HTTP/2 benchmark"
  echo
  echo "\`bench/h2.sh [REPEATS]\`: pixreel-cli \`--http2\` beside curl \`--http2 -Z\` and aria2c over https"
  echo "from one nginx on 127.0.0.1 offering h2, through the delaying proxy (20 ms and 50 ms: a new"
  echo "connection's first bytes held twice that, each later request once) and on loopback. Each"
  echo "client once a round, best of the rounds; CPU is user + system of the best run; conns are the"
  echo "connections the client opened (nginx's count)."
  echo
  echo "Last run: $(date -u +%Y-%m-%d), pixreel-cli of $revision, $machine, best of $repeats rounds, load" \
    "average $load_before before and $load_after after."
  echo
  echo "$table"
} > "$here/h2.md"
echo
echo "Written to bench/h2.md"

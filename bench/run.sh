#!/usr/bin/env bash
# Times pixreel-cli side by side with curl, wget and aria2c against one
# nginx on 127.0.0.1 serving a generated gallery (directly and through the
# delaying proxy), and writes the table into bench/README.md. Usage: bench/run.sh [REPEATS]   (default 5; best run kept)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
repeats=${1:-5}

# shellcheck source=bench/common.sh
source "$here/common.sh"
"$root/scripts/install-deps.sh" --bench
need_tools nginx curl wget gzip aria2c perl strace
PIXREEL_BENCH_JOBS=${PIXREEL_BENCH_JOBS:-$(nproc)} build_cli handover_bench gunzip_bench delay_proxy

work=$(mktemp -d "${TMPDIR:-/tmp}/pixreel-bench-XXXXXX")
nginx_pid=""
trap clean_up_bench EXIT INT TERM

echo "Generating the gallery in $work ..."
mkdir -p "$work/www/gallery" "$work/www/mid" "$work/www/tiny" "$work/logs" "$work/tmp"
for i in $(seq 1000); do head -c 20480 /dev/urandom > "$work/www/gallery/$i.jpg"; done
for i in $(seq 200); do head -c 51200 /dev/urandom > "$work/www/mid/$i.jpg"; done
# 100,000 files of 1 KiB, in one process: one head a file would take minutes.
TINY="$work/www/tiny" perl -e 'open(my $r, "<", "/dev/urandom") or die;
  for my $i (1 .. 100000) { read($r, my $b, 1024) == 1024 or die;
    open(my $f, ">", "$ENV{TINY}/$i.jpg") or die; print $f $b; close($f) or die }'
head -c $((200 * 1024 * 1024)) /dev/urandom > "$work/www/big.bin"
# 2 MiB of text, served gzip-coded.
awk 'BEGIN { for (i = 0; n < 2097152; i++) { s = "line " i " of a gallery index, with some words to compress\n"; printf "%s", s; n += length(s) } }' \
  | head -c 2097152 > "$work/www/text.txt"
seq 1000 | sed "s|.*|GALLERY/&.jpg|" > "$work/urls.tmpl"
# A throw-away CA and a certificate for localhost, for the TLS case.
make_bench_ca

start_nginx() {
  local port=$1 tls_port=$(($1 + 1))
  { nginx_conf_head "image/jpeg jpg; text/plain txt; application/octet-stream bin;"; cat <<CONF; } > "$work/nginx.conf"
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    gzip on; gzip_types text/plain; gzip_min_length 1;
    # Connections accepted so far: how many a client opened.
    location = /nginx_status { stub_status; }
  }
  server {
    listen 127.0.0.1:$tls_port ssl;
    root $work/www;
    ssl_certificate $work/srv.pem;
    ssl_certificate_key $work/srv.key;
  }
  # The same over HTTP/2 (by ALPN), for --http2 and curl --http2: the port above
  # stays HTTP/1.1 for every other client.
  server {
    listen 127.0.0.1:$((port + 2)) ssl http2;
    root $work/www;
    ssl_certificate $work/srv.pem;
    ssl_certificate_key $work/srv.key;
  }
}
CONF
  run_nginx "$port" gallery/1.jpg
}
start_on_a_free_port
base="http://127.0.0.1:$port"
tls_base="https://localhost:$((port + 1))"
sed "s|GALLERY|$base/gallery|" "$work/urls.tmpl" > "$work/urls.txt"

echo "Delaying proxy ..."
start_delay_proxy "$port" || { echo "the delaying proxy did not start"; exit 1; }
# Two requests on one connection: the first is held 40 ms, the second 20.
mapfile -t held < <(curl -s -o "$work/delayed1.jpg" -o "$work/delayed2.jpg" -w '%{time_total}\n' \
  "http://127.0.0.1:$delay_port/gallery/1.jpg" "http://127.0.0.1:$delay_port/gallery/2.jpg")
cmp -s "$work/delayed1.jpg" "$work/www/gallery/1.jpg" && cmp -s "$work/delayed2.jpg" "$work/www/gallery/2.jpg" ||
  { echo "the delaying proxy changed a body"; exit 1; }
awk -v a="${held[0]:-0}" -v b="${held[1]:-0}" 'BEGIN { exit !(a >= 0.040 && b >= 0.020) }' ||
  { echo "the delaying proxy held the requests ${held[*]} s, not 0.040 and 0.020 s"; exit 1; }
echo "  through it: a new connection's request ${held[0]} s, the next on it ${held[1]} s"

echo "Timing ($repeats runs each, best kept) ..."
best_of pixreel_small "$cli" --count 1000 --dir "$work/out" "$base/gallery/(*).jpg"; check_files 1000
best_of curl_small_close curl -s -H 'Connection: close' "$base/gallery/[1-1000].jpg" -o "$work/out/#1.jpg"; check_files 1000
best_of curl_small_reuse curl -s "$base/gallery/[1-1000].jpg" -o "$work/out/#1.jpg"; check_files 1000
best_of wget_small wget -q -i "$work/urls.txt" -P "$work/out"; check_files 1000
best_of pixreel_small_j16 "$cli" --jobs 16 --count 1000 --dir "$work/out" "$base/gallery/(*).jpg"
check_files 1000; check_bodies "$work/www/gallery" 1 1000
best_of curl_small_parallel curl -s -Z --parallel-max 16 "$base/gallery/[1-1000].jpg" -o "$work/out/#1.jpg"
check_files 1000; check_bodies "$work/www/gallery" 1 1000
# The same, one connection per file as pixreel has it: what the connections
# themselves cost.
best_of curl_small_parallel_close curl -s -Z --parallel-max 16 -H 'Connection: close' \
  "$base/gallery/[1-1000].jpg" -o "$work/out/#1.jpg"
check_files 1000; check_bodies "$work/www/gallery" 1 1000
# 200 x 50 KiB as from a distant server: every connection and request held
# by the delaying proxy, where running requests side by side pays off.
delayed="http://127.0.0.1:$delay_port/mid"
seq 200 | sed "s|.*|$delayed/&.jpg|" > "$work/mid_urls.txt"
best_of pixreel_delay_j1 "$cli" --jobs 1 --count 200 --dir "$work/out" "$delayed/(*).jpg"
check_files 200; check_bodies "$work/www/mid" 1 200
best_of pixreel_delay_j16 "$cli" --jobs 16 --count 200 --dir "$work/out" "$delayed/(*).jpg"
check_files 200; check_bodies "$work/www/mid" 1 200
# A fresh folder each run, so no --allow-overwrite; --no-conf keeps a
# user's aria2.conf out of the figures.
best_of aria2_delay aria2c --no-conf -q -j16 -i "$work/mid_urls.txt" -d "$work/out"
check_files 200; check_bodies "$work/www/mid" 1 200
best_of curl_delay_reuse curl -s "$delayed/[1-200].jpg" -o "$work/out/#1.jpg"
check_files 200; check_bodies "$work/www/mid" 1 200
# 20,000 and 100,000 x 1 KiB with the default names: many files are saved
# within one millisecond, so their names clash. Then one run under strace
# counts the links that found their name taken (its errors).
declare -A failed_links
for n in 20000 100000; do
  best_of "pixreel_tiny_$n" "$cli" --jobs 16 --count "$n" --dir "$work/out" "$base/tiny/(*).jpg"
  check_files "$n"; check_bodies "$work/www/tiny" 1 "$n"
  best_of "curl_tiny_$n" curl -s -Z --parallel-max 16 "$base/tiny/[1-$n].jpg" -o "$work/out/#1.jpg"
  check_files "$n"; check_bodies "$work/www/tiny" 1 "$n"
  rm -rf "$work/out"; mkdir -p "$work/out"
  strace -f -c -e trace=linkat -o "$work/strace" \
    "$cli" --jobs 16 --count "$n" --dir "$work/out" "$base/tiny/(*).jpg" >/dev/null 2>&1 ||
    { echo "pixreel under strace failed"; exit 1; }
  check_files "$n"
  # "calls errors linkat", or "calls linkat" when none failed.
  failed_links[$n]=$(awk '$NF == "linkat" { print (NF == 6 ? $5 : 0) }' "$work/strace")
  echo "  failed links of $n files: ${failed_links[$n]}"
done
best_of pixreel_big "$cli" --count 1 --dir "$work/out" "$base/big.bin"; check_files 1
cmp "$work/www/big.bin" "$(find "$work/out" -type f | head -1)" || { echo "pixreel's 200 MiB result differs"; exit 1; }
best_of curl_big curl -s "$base/big.bin" -o "$work/out/big.bin"; check_files 1
best_of wget_big wget -q "$base/big.bin" -O "$work/out/big.bin"; check_files 1
for jobs in 1 16; do
  best_of "pixreel_big_j$jobs" "$cli" --jobs "$jobs" --count 1 --dir "$work/out" "$base/big.bin"; check_files 1
  cmp "$work/www/big.bin" "$(find "$work/out" -type f | head -1)" || { echo "pixreel's 200 MiB result with $jobs jobs differs"; exit 1; }
done
# 1 GiB, generated here and removed once timed: the body and one copy must
# fit on the disk, with room to spare.
huge_kib=$((1024 * 1024))
if (( $(df -Pk "$work" | awk 'NR == 2 { print $4 }') > 3 * huge_kib )); then
  head -c $((huge_kib * 1024)) /dev/urandom > "$work/www/huge.bin"
  best_of pixreel_huge "$cli" --count 1 --dir "$work/out" "$base/huge.bin"; check_files 1
  cmp "$work/www/huge.bin" "$(find "$work/out" -type f | head -1)" || { echo "pixreel's 1 GiB result differs"; exit 1; }
  best_of curl_huge curl -s "$base/huge.bin" -o "$work/out/huge.bin"; check_files 1
  best_of pixreel_huge_tls env PIXREEL_CA_FILE="$work/ca.pem" "$cli" --count 1 --dir "$work/out" "$tls_base/huge.bin"
  check_files 1
  cmp "$work/www/huge.bin" "$(find "$work/out" -type f | head -1)" || { echo "pixreel's 1 GiB TLS result differs"; exit 1; }
  best_of curl_huge_tls curl -s --cacert "$work/ca.pem" "$tls_base/huge.bin" -o "$work/out/huge.bin"; check_files 1
  rm -f "$work/www/huge.bin"; rm -rf "$work/out"
else
  echo "  1 GiB case skipped: less than 3 GiB free in $work"
fi
best_of pixreel_gzip "$cli" --count 1 --dir "$work/out" "$base/text.txt"; check_files 1
cmp "$work/www/text.txt" "$(find "$work/out" -type f | head -1)" || { echo "pixreel's gzip result differs"; exit 1; }
best_of curl_gzip curl -s --compressed "$base/text.txt" -o "$work/out/text.txt"; check_files 1
best_of pixreel_tls env PIXREEL_CA_FILE="$work/ca.pem" "$cli" --count 1 --dir "$work/out" "$tls_base/big.bin"; check_files 1
cmp "$work/www/big.bin" "$(find "$work/out" -type f | head -1)" || { echo "pixreel's TLS result differs"; exit 1; }
best_of curl_tls curl -s --cacert "$work/ca.pem" "$tls_base/big.bin" -o "$work/out/big.bin"; check_files 1
# 1000 x 20 KiB over https: a handshake per file, resumed after the first
# (pixreel, and curl with one connection per file); curl -Z keeps its 16.
best_of pixreel_tls_small env PIXREEL_CA_FILE="$work/ca.pem" "$cli" --count 1000 --dir "$work/out" \
  "$tls_base/gallery/(*).jpg"
check_files 1000; check_bodies "$work/www/gallery" 1 1000
best_of curl_tls_small_close curl -s --cacert "$work/ca.pem" -H 'Connection: close' \
  "$tls_base/gallery/[1-1000].jpg" -o "$work/out/#1.jpg"
check_files 1000; check_bodies "$work/www/gallery" 1 1000
best_of pixreel_tls_small_j16 env PIXREEL_CA_FILE="$work/ca.pem" "$cli" --jobs 16 --count 1000 --dir "$work/out" \
  "$tls_base/gallery/(*).jpg"
check_files 1000; check_bodies "$work/www/gallery" 1 1000
best_of curl_tls_small_parallel curl -s -Z --parallel-max 16 --cacert "$work/ca.pem" \
  "$tls_base/gallery/[1-1000].jpg" -o "$work/out/#1.jpg"
check_files 1000; check_bodies "$work/www/gallery" 1 1000

# --keep-alive: each worker keeps its connection, as the peers do by
# default. The connections a client opened, from nginx's count of accepted
# ones around one more run of it (less the count's own request).
declare -A conns
accepted() { curl -s "$base/nginx_status" | awk 'NR == 3 { print $1 }'; }
count_connections() {  # count_connections NAME CMD...
  local name=$1; shift
  rm -rf "$work/out"; mkdir -p "$work/out"
  local before; before=$(accepted)
  "$@" >/dev/null 2>&1 || { echo "$name failed"; exit 1; }
  conns[$name]=$(($(accepted) - before - 1))
}
# keep_alive_case NAME CMD...: timed, its files checked, its connections counted.
keep_alive_case() {
  local name=$1 count=$2 folder=$3; shift 3
  best_of "$name" "$@"; check_files "$count"; check_bodies "$folder" 1 "$count"
  count_connections "$name" "$@"
}
ca=(env PIXREEL_CA_FILE="$work/ca.pem")
h2_base="https://localhost:$((port + 2))"
for scheme in http https; do
  b=$base; [[ $scheme == https ]] && b=$tls_base
  keep_alive_case "ka_small_j1_$scheme" 1000 "$work/www/gallery" \
    "${ca[@]}" "$cli" --keep-alive --count 1000 --dir "$work/out" "$b/gallery/(*).jpg"
  keep_alive_case "ka_curl_small_reuse_$scheme" 1000 "$work/www/gallery" \
    curl -s --cacert "$work/ca.pem" "$b/gallery/[1-1000].jpg" -o "$work/out/#1.jpg"
  keep_alive_case "ka_small_j16_$scheme" 1000 "$work/www/gallery" \
    "${ca[@]}" "$cli" --keep-alive --jobs 16 --count 1000 --dir "$work/out" "$b/gallery/(*).jpg"
  keep_alive_case "ka_curl_small_parallel_$scheme" 1000 "$work/www/gallery" \
    curl -s --cacert "$work/ca.pem" --http1.1 -Z --parallel-max 16 "$b/gallery/[1-1000].jpg" -o "$work/out/#1.jpg"
done
# 5000 x 1 KiB over https on kept connections: the CPU a URL costs.
keep_alive_case ka_tiny_j16_https 5000 "$work/www/tiny" \
  "${ca[@]}" "$cli" --keep-alive --jobs 16 --count 5000 --dir "$work/out" "$tls_base/tiny/(*).jpg"
keep_alive_case ka_curl_tiny_parallel_https 5000 "$work/www/tiny" \
  curl -s --cacert "$work/ca.pem" --http1.1 -Z --parallel-max 16 "$tls_base/tiny/[1-5000].jpg" -o "$work/out/#1.jpg"
# One tiny file over https, process start to exit: what a run's start
# costs. Debian's curl given --cacert keeps the system store's hashed
# folder beside it, as pixreel does.
best_of tls_tiny "${ca[@]}" "$cli" --count 1 --dir "$work/out" "$tls_base/tiny/(*).jpg"; check_files 1
best_of curl_tls_tiny curl -s --cacert "$work/ca.pem" "$tls_base/tiny/1.jpg" -o "$work/out/1.jpg"; check_files 1
# Without --keep-alive over https, one at a time: a full handshake a file.
keep_alive_case ka_small_j1_https_plain 1000 "$work/www/gallery" \
  "${ca[@]}" "$cli" --count 1000 --dir "$work/out" "$tls_base/gallery/(*).jpg"
keep_alive_case ka_curl_small_close_https 1000 "$work/www/gallery" \
  curl -s --cacert "$work/ca.pem" -H 'Connection: close' "$tls_base/gallery/[1-1000].jpg" -o "$work/out/#1.jpg"
# 200 x 50 KiB through the delay over http and https (a second delaying
# proxy before nginx's TLS port, and one before its HTTP/2 port).
tls_delay_port=""
h2_delay_port=""
if start_delay_proxy "$((port + 1))"; then tls_delay_port=$delay_port; fi
if start_delay_proxy "$((port + 2))"; then h2_delay_port=$delay_port; fi
[[ -n "$tls_delay_port" && -n "$h2_delay_port" ]] || { echo "the TLS delaying proxies did not start"; exit 1; }
for scheme in http https; do
  d=$delayed
  if [[ $scheme == https ]]; then d="https://localhost:$tls_delay_port/mid"; fi
  seq 200 | sed "s|.*|$d/&.jpg|" > "$work/ka_mid_urls.txt"
  keep_alive_case "ka_delay_j16_$scheme" 200 "$work/www/mid" \
    "${ca[@]}" "$cli" --keep-alive --jobs 16 --count 200 --dir "$work/out" "$d/(*).jpg"
  keep_alive_case "ka_aria2_delay_$scheme" 200 "$work/www/mid" \
    aria2c --no-conf -q -j16 --ca-certificate="$work/ca.pem" -i "$work/ka_mid_urls.txt" -d "$work/out"
  keep_alive_case "ka_curl_delay_parallel_$scheme" 200 "$work/www/mid" \
    curl -s --cacert "$work/ca.pem" --http1.1 -Z --parallel-max 16 "$d/[1-200].jpg" -o "$work/out/#1.jpg"
done
keep_alive_case ka_curl_delay_parallel_h2 200 "$work/www/mid" \
  curl -s --cacert "$work/ca.pem" --http2 -Z --parallel-max 16 "https://localhost:$h2_delay_port/mid/[1-200].jpg" \
  -o "$work/out/#1.jpg"
# A host that takes one connection: HTTP/2 streams on it against curl's.
keep_alive_case h2_delay_j64_ph1 200 "$work/www/mid" \
  "${ca[@]}" "$cli" --http2 --jobs 64 --per-host 1 --count 200 --dir "$work/out" \
  "https://localhost:$h2_delay_port/mid/(*).jpg"
keep_alive_case h2_curl_delay_parallel_64 200 "$work/www/mid" \
  curl -s --cacert "$work/ca.pem" --http2 -Z --parallel-max 64 "https://localhost:$h2_delay_port/mid/[1-200].jpg" \
  -o "$work/out/#1.jpg"

echo "Hand-over and inflation ..."
read -r direct worker < <("$build/bench/handover_bench" "$base/gallery/1.jpg" 1000 | awk '{ print $2, $4 }')
# 75 MiB of random bytes as base64: about 100 MiB once inflated. No
# head at the end of the pipe: with pipefail its early exit would fail it.
head -c $((75 * 1024 * 1024)) /dev/urandom | base64 -w 76 | gzip -6 > "$work/big.gz"
gz_engine=$("$build/bench/gunzip_bench" "$work/big.gz" | awk '{ print $1 }')
t0=$(date +%s%N); gzip -dc "$work/big.gz" > /dev/null; t1=$(date +%s%N)
gz_tool=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
# Flat memory: the same bound at 20 KiB, 200 MiB and 1 GiB.
rss_goal=$((16 * 1024))
# 200 x 50 KiB through the delay, measured with pixreel-cli before it had
# --jobs: --jobs 1 must keep it.
delay_before=8.7
for k in pixreel_huge curl_huge pixreel_huge_tls curl_huge_tls; do wall[$k]=${wall[$k]:-skipped}; rss[$k]=${rss[$k]:-0}; done
table=$(cat <<TABLE
| Case | pixreel | peer | peer's time | ratio | goal |
|---|---|---|---|---|---|
| 1000 x 20 KiB | ${wall[pixreel_small]} s | curl, one connection per file | ${wall[curl_small_close]} s | $(ratio "${wall[pixreel_small]}" "${wall[curl_small_close]}") | <= 0.80, and <= 0.25 s as before |
| 1000 x 20 KiB | ${wall[pixreel_small]} s | curl, connection reuse | ${wall[curl_small_reuse]} s | $(ratio "${wall[pixreel_small]}" "${wall[curl_small_reuse]}") | aim 1.00 |
| 1000 x 20 KiB | ${wall[pixreel_small]} s | wget -i | ${wall[wget_small]} s | $(ratio "${wall[pixreel_small]}" "${wall[wget_small]}") | |
| 1000 x 20 KiB, CPU | ${cpu[pixreel_small]} s | curl, connection reuse | ${cpu[curl_small_reuse]} s | $(ratio "${cpu[pixreel_small]}" "${cpu[curl_small_reuse]}") | |
| 1000 x 20 KiB, peak RSS | ${rss[pixreel_small]} KiB | curl, one connection per file | ${rss[curl_small_close]} KiB | $(ratio "${rss[pixreel_small]}" "${rss[curl_small_close]}") | <= $rss_goal KiB |
| 1000 x 20 KiB, --jobs 16, wall | ${wall[pixreel_small_j16]} s | curl -Z --parallel-max 16 | ${wall[curl_small_parallel]} s | $(ratio "${wall[pixreel_small_j16]}" "${wall[curl_small_parallel]}") | <= 1.00 |
| 1000 x 20 KiB, --jobs 16, CPU | ${cpu[pixreel_small_j16]} s | curl -Z --parallel-max 16 | ${cpu[curl_small_parallel]} s | $(ratio "${cpu[pixreel_small_j16]}" "${cpu[curl_small_parallel]}") | <= 1.20 |
| 1000 x 20 KiB, --jobs 16, wall | ${wall[pixreel_small_j16]} s | curl -Z --parallel-max 16, one connection per file | ${wall[curl_small_parallel_close]} s | $(ratio "${wall[pixreel_small_j16]}" "${wall[curl_small_parallel_close]}") | |
| 1000 x 20 KiB, --jobs 16, CPU | ${cpu[pixreel_small_j16]} s | curl -Z --parallel-max 16, one connection per file | ${cpu[curl_small_parallel_close]} s | $(ratio "${cpu[pixreel_small_j16]}" "${cpu[curl_small_parallel_close]}") | |
| 20,000 x 1 KiB, --jobs 16, default names | ${wall[pixreel_tiny_20000]} s | curl -Z --parallel-max 16 | ${wall[curl_tiny_20000]} s | $(ratio "${wall[pixreel_tiny_20000]}" "${wall[curl_tiny_20000]}") | <= 1.00 |
| 100,000 x 1 KiB, --jobs 16, default names | ${wall[pixreel_tiny_100000]} s | curl -Z --parallel-max 16 | ${wall[curl_tiny_100000]} s | $(ratio "${wall[pixreel_tiny_100000]}" "${wall[curl_tiny_100000]}") | <= 1.00 |
| 20,000 x 1 KiB, failed links | ${failed_links[20000]} | one a file | 20000 | $(ratio "${failed_links[20000]}" 20000) | <= 1.00 |
| 100,000 x 1 KiB, failed links | ${failed_links[100000]} | one a file | 100000 | $(ratio "${failed_links[100000]}" 100000) | <= 1.00 |
| 200 x 50 KiB, 20 ms delay, --jobs 16 | ${wall[pixreel_delay_j16]} s | aria2c -j16 | ${wall[aria2_delay]} s | $(ratio "${wall[pixreel_delay_j16]}" "${wall[aria2_delay]}") | <= 1.00 (aim 0.80) |
| 200 x 50 KiB, 20 ms delay, --jobs 16 | ${wall[pixreel_delay_j16]} s | curl, connection reuse | ${wall[curl_delay_reuse]} s | $(ratio "${wall[pixreel_delay_j16]}" "${wall[curl_delay_reuse]}") | |
| 200 x 50 KiB, 20 ms delay, --jobs 1 | ${wall[pixreel_delay_j1]} s | pixreel-cli before --jobs | $delay_before s | $(ratio "${wall[pixreel_delay_j1]}" "$delay_before") | unchanged (about 1.00) |
| 200 x 50 KiB, 20 ms delay, --jobs 1 | ${wall[pixreel_delay_j1]} s | curl, connection reuse | ${wall[curl_delay_reuse]} s | $(ratio "${wall[pixreel_delay_j1]}" "${wall[curl_delay_reuse]}") | |
| 200 MiB, wall | ${wall[pixreel_big]} s | curl | ${wall[curl_big]} s | $(ratio "${wall[pixreel_big]}" "${wall[curl_big]}") | <= 1.00 |
| 200 MiB, wall | ${wall[pixreel_big]} s | wget | ${wall[wget_big]} s | $(ratio "${wall[pixreel_big]}" "${wall[wget_big]}") | |
| 200 MiB, peak RSS | ${rss[pixreel_big]} KiB | curl | ${rss[curl_big]} KiB | $(ratio "${rss[pixreel_big]}" "${rss[curl_big]}") | <= $rss_goal KiB |
| 200 MiB, --jobs 16 vs --jobs 1 | ${wall[pixreel_big_j16]} s | pixreel-cli --jobs 1 | ${wall[pixreel_big_j1]} s | $(ratio "${wall[pixreel_big_j16]}" "${wall[pixreel_big_j1]}") | <= 1.00 |
| 1 GiB, wall | ${wall[pixreel_huge]} s | curl | ${wall[curl_huge]} s | $(ratio "${wall[pixreel_huge]}" "${wall[curl_huge]}") | <= 1.00 |
| 1 GiB, peak RSS | ${rss[pixreel_huge]} KiB | curl | ${rss[curl_huge]} KiB | $(ratio "${rss[pixreel_huge]}" "${rss[curl_huge]}") | <= $rss_goal KiB |
| 1 GiB over TLS, wall | ${wall[pixreel_huge_tls]} s | curl | ${wall[curl_huge_tls]} s | $(ratio "${wall[pixreel_huge_tls]}" "${wall[curl_huge_tls]}") | <= 0.90 |
| 1 tiny file over TLS, --count 1, process start to exit | ${wall[tls_tiny]} s | curl, the same system store | ${wall[curl_tls_tiny]} s | $(ratio "${wall[tls_tiny]}" "${wall[curl_tls_tiny]}") | <= 1.00 |
| 200 MiB over TLS, wall | ${wall[pixreel_tls]} s | curl | ${wall[curl_tls]} s | $(ratio "${wall[pixreel_tls]}" "${wall[curl_tls]}") | <= 1.20 |
| 1000 x 20 KiB over TLS, wall | ${wall[pixreel_tls_small]} s | curl, one connection per file | ${wall[curl_tls_small_close]} s | $(ratio "${wall[pixreel_tls_small]}" "${wall[curl_tls_small_close]}") | <= 0.90 |
| 1000 x 20 KiB over TLS, CPU | ${cpu[pixreel_tls_small]} s | curl, one connection per file | ${cpu[curl_tls_small_close]} s | $(ratio "${cpu[pixreel_tls_small]}" "${cpu[curl_tls_small_close]}") | |
| 1000 x 20 KiB over TLS, --jobs 16, wall | ${wall[pixreel_tls_small_j16]} s | curl -Z --parallel-max 16 | ${wall[curl_tls_small_parallel]} s | $(ratio "${wall[pixreel_tls_small_j16]}" "${wall[curl_tls_small_parallel]}") | |
| 1000 x 20 KiB over TLS, --jobs 16, CPU | ${cpu[pixreel_tls_small_j16]} s | curl -Z --parallel-max 16 | ${cpu[curl_tls_small_parallel]} s | $(ratio "${cpu[pixreel_tls_small_j16]}" "${cpu[curl_tls_small_parallel]}") | |
| 2 MiB gzip text | ${wall[pixreel_gzip]} s | curl --compressed | ${wall[curl_gzip]} s | $(ratio "${wall[pixreel_gzip]}" "${wall[curl_gzip]}") | <= 1.00 |
| 1000 hand-overs (worker vs direct Get) | $worker s | direct TVisitor::Get | $direct s | $(ratio "$worker" "$direct") | about 1.00 |
| inflate 100 MiB (Gunzip vs gzip -dc) | $gz_engine s | gzip -dc | $gz_tool s | $(ratio "$gz_engine" "$gz_tool") | about 1.00 |
TABLE
)
ka_row() {  # ka_row CASE PIXREEL PEER PEER_TEXT GOAL [cpu]
  local what=wall unit=""
  [[ ${6:-} == cpu ]] && what=cpu && unit=", CPU"
  local -n m=$what
  echo "| $1$unit | ${m[$2]} s, ${conns[$2]} connections | $4 | ${m[$3]} s, ${conns[$3]} connections | $(ratio "${m[$2]}" "${m[$3]}") | $5 |"
}
table+=$'\n'$(
  ka_row "200 x 50 KiB, 20 ms delay, -j 16 --keep-alive, http" ka_delay_j16_http ka_aria2_delay_http "aria2c -j16" "<= 1.00"
  ka_row "200 x 50 KiB, 20 ms delay, -j 16 --keep-alive, http" ka_delay_j16_http ka_curl_delay_parallel_http "curl -Z --parallel-max 16" "<= 1.00"
  ka_row "200 x 50 KiB, 20 ms delay, -j 16 --keep-alive, https" ka_delay_j16_https ka_aria2_delay_https "aria2c -j16" "<= 1.00"
  ka_row "200 x 50 KiB, 20 ms delay, -j 16 --keep-alive, https" ka_delay_j16_https ka_curl_delay_parallel_https "curl -Z --parallel-max 16 --http1.1" "<= 1.00"
  ka_row "200 x 50 KiB, 20 ms delay, -j 16 --keep-alive, https" ka_delay_j16_https ka_curl_delay_parallel_h2 "curl -Z --parallel-max 16 --http2" "<= 1.00"
  ka_row "200 x 50 KiB, 20 ms delay, -j 16 --keep-alive, https" ka_delay_j16_https ka_curl_delay_parallel_h2 "curl -Z --parallel-max 16 --http2" "" cpu
  ka_row "200 x 50 KiB, 20 ms delay, --http2 -j 64 --per-host 1" h2_delay_j64_ph1 h2_curl_delay_parallel_64 "curl -Z --parallel-max 64 --http2" "<= 1.00"
  ka_row "200 x 50 KiB, 20 ms delay, --http2 -j 64 --per-host 1" h2_delay_j64_ph1 h2_curl_delay_parallel_64 "curl -Z --parallel-max 64 --http2" "" cpu
  for scheme in http https; do
    ka_row "1000 x 20 KiB, $scheme, -j 1 --keep-alive" "ka_small_j1_$scheme" "ka_curl_small_reuse_$scheme" "curl, connection reuse" "$([[ $scheme == http ]] && echo '<= 1.00' || echo '<= 1.20')"
    ka_row "1000 x 20 KiB, $scheme, -j 1 --keep-alive" "ka_small_j1_$scheme" "ka_curl_small_reuse_$scheme" "curl, connection reuse" "" cpu
    ka_row "1000 x 20 KiB, $scheme, -j 16 --keep-alive" "ka_small_j16_$scheme" "ka_curl_small_parallel_$scheme" "curl -Z --parallel-max 16" "<= 1.00"
    ka_row "1000 x 20 KiB, $scheme, -j 16 --keep-alive" "ka_small_j16_$scheme" "ka_curl_small_parallel_$scheme" "curl -Z --parallel-max 16" "<= 1.20" cpu
  done
  ka_row "5000 x 1 KiB, https, -j 16 --keep-alive" ka_tiny_j16_https ka_curl_tiny_parallel_https "curl -Z --parallel-max 16" "<= 1.00"
  ka_row "5000 x 1 KiB, https, -j 16 --keep-alive" ka_tiny_j16_https ka_curl_tiny_parallel_https "curl -Z --parallel-max 16" "<= 1.20" cpu
  ka_row "1000 x 20 KiB, https, -j 1 (no --keep-alive)" ka_small_j1_https_plain ka_curl_small_close_https "curl -H 'Connection: close' (resumes TLS sessions)" "<= 0.90"
)
echo
echo "$table"

machine="$(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(uname -sr)"
{
  cat "$here/README.head.md"
  echo
  echo "Last run: $(date -u +%Y-%m-%d), $machine, best of $repeats runs."
  echo
  echo "$table"
} > "$here/README.md"
echo
echo "Written to bench/README.md"

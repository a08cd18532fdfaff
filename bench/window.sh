#!/usr/bin/env bash
# Times the window (pixreel, on Qt's offscreen platform) side by side with
# pixreel-cli on runs of many URLs of one tiny file from one nginx on
# 127.0.0.1, and writes the rows into bench/window.md.
# Usage: bench/window.sh [REPEATS] [URLS] [BIG_URLS]   (defaults 5, 10000, 100000; best run kept)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
repeats=${1:-5}
urls=${2:-10000}
big_urls=${3:-100000}

for tool in nginx curl; do
  command -v "$tool" >/dev/null || { command -v "/usr/sbin/$tool" >/dev/null || { echo "missing $tool"; exit 1; }; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPIXREEL_BUILD_TESTS=OFF -DPIXREEL_BUILD_APP=ON \
  -DPIXREEL_BUILD_WINDOW=ON >/dev/null
cmake --build "$build" -j4 --target pixreel-cli pixreel >/dev/null
cli="$build/app/cli/pixreel-cli"
window="$build/app/window/pixreel"

work=$(mktemp -d "${TMPDIR:-/tmp}/pixreel-window-bench-XXXXXX")
nginx_pid=""
cleanup() {
  if [[ -n "$nginx_pid" ]]; then
    kill -QUIT "$nginx_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -p "$work/www" "$work/logs" "$work/tmp"
head -c 100 /dev/urandom > "$work/www/tiny.jpg"

start_nginx() {
  local port=$1
  cat > "$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $work/logs/error.log;
pid $work/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  types { image/jpeg jpg; }
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    # Every number is the same tiny file.
    location /t/ { try_files /tiny.jpg =404; }
  }
}
CONF
  "$nginx_bin" -p "$work" -c "$work/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$port/t/1.jpg" && return 0
    kill -0 "$nginx_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
port=""
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 40000))
  if start_nginx "$candidate"; then port=$candidate; break; fi
  nginx_pid=""
done
[[ -n "$port" ]] || { echo "nginx did not start"; cat "$work/logs/error.log"; exit 1; }
pattern="http://127.0.0.1:$port/t/(*).jpg"

# best_of NAME CMD...: runs CMD $repeats times in a fresh output folder
# ($work/out), keeps the best wall time and, of that same run, the peak RSS
# in KiB (/usr/bin/time) and the CPU time (user + system, bash's `time`).
declare -A wall rss cpu
best_of() {
  local name=$1; shift
  local best="" best_rss="" best_cpu=""
  local TIMEFORMAT='%3U %3S'
  for _ in $(seq "$repeats"); do
    rm -rf "$work/out"; mkdir -p "$work/out"
    local t0 t1 r c s
    t0=$(date +%s%N)
    { time /usr/bin/time -f "%M" -o "$work/rss" "$@" >/dev/null 2>"$work/stderr"; } 2>"$work/cpu" ||
      { echo "$name failed:"; cat "$work/stderr"; exit 1; }
    t1=$(date +%s%N)
    r=$(tail -1 "$work/rss")
    c=$(awk 'END { printf "%.3f", $1 + $2 }' "$work/cpu")
    s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
    if [[ -z "$best" ]] || awk -v s="$s" -v b="$best" 'BEGIN { exit !(s < b) }'; then
      best=$s; best_rss=$r; best_cpu=$c
    fi
  done
  wall[$name]=$best; rss[$name]=$best_rss; cpu[$name]=$best_cpu
  printf "  %-16s %8s s  %8s KiB  %7s s CPU\n" "$name" "$best" "$best_rss" "$best_cpu"
}
check_files() {  # check_files COUNT: the last run saved COUNT files of the tiny file's size
  local n; n=$(find "$work/out" -type f -size 100c | wc -l)
  [[ "$n" -eq "$1" ]] || { echo "expected $1 files, found $n"; exit 1; }
}

# Numbered names on both sides: the default time-stamp names cost the same
# to both and are not what is timed here.
names=(-o '{n}{ext}')
echo "Timing ($repeats runs each, best kept) ..."
best_of cli "$cli" "${names[@]}" --count "$urls" --dir "$work/out" "$pattern"; check_files "$urls"
best_of window env QT_QPA_PLATFORM=offscreen "$window" "${names[@]}" --pattern "$pattern" --count "$urls" \
  --run-into "$work/out"
check_files "$urls"
best_of cli_big "$cli" "${names[@]}" --count "$big_urls" --dir "$work/out" "$pattern"; check_files "$big_urls"
best_of window_big env QT_QPA_PLATFORM=offscreen "$window" "${names[@]}" --pattern "$pattern" \
  --count "$big_urls" --run-into "$work/out"
check_files "$big_urls"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
table=$(cat <<TABLE
| Case | window | pixreel-cli | ratio | goal |
|---|---|---|---|---|
| $urls x 100 B, wall | ${wall[window]} s | ${wall[cli]} s | $(ratio "${wall[window]}" "${wall[cli]}") | <= 1.50 |
| $urls x 100 B, CPU | ${cpu[window]} s | ${cpu[cli]} s | $(ratio "${cpu[window]}" "${cpu[cli]}") | |
| $urls x 100 B, peak RSS | $(mib "${rss[window]}") MiB | $(mib "${rss[cli]}") MiB | $(ratio "${rss[window]}" "${rss[cli]}") | |
| $big_urls x 100 B, wall | ${wall[window_big]} s | ${wall[cli_big]} s | $(ratio "${wall[window_big]}" "${wall[cli_big]}") | |
| $big_urls x 100 B, peak RSS | $(mib "${rss[window_big]}") MiB | $(mib "${rss[cli_big]}") MiB | $(ratio "${rss[window_big]}" "${rss[cli_big]}") | window <= 100 MiB |
TABLE
)
echo
echo "$table"

machine="$(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(uname -sr)"
{
  echo "# The window against the command line"
  echo
  echo "\`bench/window.sh [REPEATS] [URLS] [BIG_URLS]\` times \`pixreel --run-into\` (Qt's"
  echo "offscreen platform) and \`pixreel-cli\` on the same series of one 100-byte file"
  echo "from nginx on 127.0.0.1, both with \`-o '{n}{ext}'\`."
  echo
  echo "Last run: $(date -u +%Y-%m-%d), $machine, best of $repeats runs."
  echo
  echo "$table"
} > "$here/window.md"
echo
echo "Written to bench/window.md"

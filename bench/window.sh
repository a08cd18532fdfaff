#!/usr/bin/env bash
# Times the window (pixreel, on Qt's offscreen platform, and on a display of
# Xvfb with a window manager, openbox, for the big run) side by side with
# pixreel-cli on runs of many URLs of one tiny file from one nginx on
# 127.0.0.1, and writes the rows into bench/window.md.
# Usage: bench/window.sh [REPEATS] [URLS] [BIG_URLS]   (defaults 5, 10000, 100000; best run kept)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
repeats=${1:-5}
urls=${2:-10000}
big_urls=${3:-100000}

for tool in nginx curl Xvfb openbox xprop; do
  command -v "$tool" >/dev/null || { command -v "/usr/sbin/$tool" >/dev/null ||
    { echo "missing $tool (scripts/install-deps.sh --bench installs it)"; exit 1; }; }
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
xvfb_pid=""
wm_pid=""
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
cleanup() {
  [[ -n "$wm_pid" ]] && kill "$wm_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  clean_up_bench
}
trap cleanup EXIT INT TERM

mkdir -p "$work/www" "$work/logs" "$work/tmp"
head -c 100 /dev/urandom > "$work/www/tiny.jpg"

start_nginx() {
  local port=$1
  { nginx_conf_head "image/jpeg jpg;"; cat <<CONF; } > "$work/nginx.conf"
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    # Every number is the same tiny file.
    location /t/ { try_files /tiny.jpg =404; }
  }
}
CONF
  run_nginx "$port" t/1.jpg
}
start_on_a_free_port
pattern="http://127.0.0.1:$port/t/(*).jpg"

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

# A real display: Xvfb on a display number it picks, and a window manager
# that frames and maps the window as a desktop does.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
display=":$(cat "$work/display")"
DISPLAY=$display openbox >/dev/null 2>&1 &
wm_pid=$!
for _ in $(seq 50); do
  DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
  { echo "openbox did not start"; exit 1; }
best_of window_big_x11 env DISPLAY="$display" QT_QPA_PLATFORM=xcb "$window" "${names[@]}" --pattern "$pattern" \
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
| $big_urls x 100 B, wall, Xvfb + openbox | ${wall[window_big_x11]} s | ${wall[cli_big]} s | $(ratio "${wall[window_big_x11]}" "${wall[cli_big]}") | |
| $big_urls x 100 B, peak RSS, Xvfb + openbox | $(mib "${rss[window_big_x11]}") MiB | $(mib "${rss[cli_big]}") MiB | $(ratio "${rss[window_big_x11]}" "${rss[cli_big]}") | window <= 100 MiB |
TABLE
)
echo
echo "$table"

machine="$(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(uname -sr)"
{
  echo "# The window against the command line"
  echo
  echo "\`bench/window.sh [REPEATS] [URLS] [BIG_URLS]\` times \`pixreel --run-into\` (Qt's"
  echo "offscreen platform; for the big run also on Xvfb's display with openbox as the window"
  echo "manager) and \`pixreel-cli\` on the same series of one 100-byte file from nginx on"
  echo "127.0.0.1, both with \`-o '{n}{ext}'\`. The peak RSS is VmHWM, as \`/usr/bin/time\` reads it."
  echo
  echo "Last run: $(date -u +%Y-%m-%d), $machine, best of $repeats runs."
  echo
  echo "$table"
  echo
  echo "The memo holds a run's lines in paragraphs of up to 64 lines (app/window/memo.h). With a"
  echo "paragraph per line, the big run peaked at 109.2 MiB offscreen and 113.8 MiB on Xvfb on the"
  echo "same machine the same day, and more the slower it went: every paragraph keeps a layout"
  echo "of its own once shown."
} > "$here/window.md"
echo
echo "Written to bench/window.md"

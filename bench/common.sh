# Sourced by the bench scripts: the tools and the build they need, nginx on
# a free port of 127.0.0.1, the best of several timed runs, the checks of a
# run's files and the delaying proxy. The script sets root, work and
# repeats and defines start_nginx PORT (writes $work/nginx.conf, then
# run_nginx).

# need_tools TOOL...: each on PATH or in /usr/sbin, or the script ends;
# sets nginx_bin.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || command -v "/usr/sbin/$tool" >/dev/null ||
      { echo "missing $tool (scripts/install-deps.sh --bench installs it)"; exit 1; }
  done
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
}

# build_cli [TARGET...]: a Release build of pixreel-cli and the bench's
# TARGETs in $root/build-bench, with PIXREEL_BENCH_JOBS jobs (4 unless
# set); sets build and cli.
# shellcheck disable=SC2120 # the TARGETs are the caller's, not the script's
build_cli() {
  build="$root/build-bench"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPIXREEL_BUILD_TESTS=OFF -DPIXREEL_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j"${PIXREEL_BENCH_JOBS:-4}" --target pixreel-cli "$@" >/dev/null
  cli="$build/app/cli/pixreel-cli"
}

# make_noise_files FOLDER:COUNT:BYTES...: $work/www/FOLDER/1.jpg to
# COUNT.jpg of BYTES of noise each, FOLDER made here; in one process, as
# one head a file would take long.
make_noise_files() {
  WWW="$work/www" perl -e 'open(my $r, "<", "/dev/urandom") or die;
    for my $set (@ARGV) { my ($dir, $n, $size) = split /:/, $set; mkdir "$ENV{WWW}/$dir" or die;
      for my $i (1 .. $n) { read($r, my $b, $size) == $size or die;
        open(my $f, ">", "$ENV{WWW}/$dir/$i.jpg") or die; print $f $b; close($f) or die } }' "$@"
}

# make_huge_file: $work/www/huge.bin of 2 GiB of noise when its folder has
# room for it and one copy with room to spare, else of 1 GiB; sets huge_mib.
make_huge_file() {
  huge_mib=2048
  (( $(df -Pk "$work" | awk 'NR == 2 { print $4 }') > 3 * huge_mib * 1024 )) || huge_mib=1024
  echo "Generating $huge_mib MiB in $work ..."
  head -c $((huge_mib * 1024 * 1024)) /dev/urandom > "$work/www/huge.bin"
}

# nginx_conf_head TYPES: the start of $work/nginx.conf every bench serves
# with, up to the http block's types ("image/jpeg jpg; ..."); the script
# writes its servers and the closing brace after it.
nginx_conf_head() {
  cat <<CONF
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
  types { $1 }
CONF
}

# make_bench_ca: a throw-away CA (ca.pem) and a certificate for localhost
# it signed (srv.pem, srv.key) in $work, or ends the script.
make_bench_ca() {
  (cd "$work" &&
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem \
      -days 2 -subj '/CN=Pixreel Bench CA' -addext 'basicConstraints=critical,CA:TRUE' \
      -addext 'keyUsage=critical,keyCertSign' &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key -out srv.csr \
      -subj '/CN=localhost' &&
    printf 'subjectAltName=DNS:localhost\n' > srv.ext &&
    openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile srv.ext -out srv.pem
  ) >/dev/null 2>&1 || { echo "openssl could not make the certificates"; exit 1; }
}

# stop_nginx: for the script's cleanup.
stop_nginx() {
  [[ -n "$nginx_pid" ]] || return 0
  kill -QUIT "$nginx_pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$nginx_pid" 2>/dev/null || true
}

# plain_and_tls_servers PORT: the rest of $work/nginx.conf after
# nginx_conf_head for $work/www on 127.0.0.1:PORT and over TLS (srv.pem of
# make_bench_ca) on PORT + 1.
plain_and_tls_servers() {
  cat <<CONF
  sendfile on;
  server {
    listen 127.0.0.1:$1;
    root $work/www;
  }
  server {
    listen 127.0.0.1:$(($1 + 1)) ssl;
    root $work/www;
    ssl_certificate $work/srv.pem;
    ssl_certificate_key $work/srv.key;
  }
}
CONF
}

# clean_up_bench: stops nginx and the delaying proxies and removes $work,
# for the trap of a script that starts nothing else.
clean_up_bench() {
  stop_delay_proxies
  stop_nginx
  rm -rf "$work"
}

# run_nginx PORT PROBE: starts nginx on $work/nginx.conf (sets nginx_pid) and
# waits, 5 s at most, until http://127.0.0.1:PORT/PROBE answers.
run_nginx() {
  "$nginx_bin" -p "$work" -c "$work/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$1/$2" && return 0
    kill -0 "$nginx_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# start_on_a_free_port: start_nginx on random ports until one serves; sets
# port, or ends the script.
start_on_a_free_port() {
  port=""
  for _ in $(seq 20); do
    local candidate=$((20000 + RANDOM % 40000))
    if start_nginx "$candidate"; then port=$candidate; break; fi
    nginx_pid=""
  done
  [[ -n "$port" ]] || { echo "nginx did not start"; cat "$work/logs/error.log"; exit 1; }
}

# best_of NAME CMD...: runs CMD $repeats times in a fresh output folder
# ($work/out), keeps the best wall time and, of that same run, the peak RSS
# in KiB and the CPU time (user + system) in s. The CPU time is the shell's
# count for its children, so it covers every process CMD waited for; bash's
# `time` gives it in ms where /usr/bin/time's %U %S stop at 10 ms.
declare -A wall rss cpu
best_of() {
  local name=$1; shift
  local best="" best_rss="" best_cpu=""
  local TIMEFORMAT='%3U %3S'
  for _ in $(seq "$repeats"); do
    rm -rf "$work/out"; mkdir -p "$work/out"
    local t0 t1 r c
    t0=$(date +%s%N)
    { time /usr/bin/time -f "%M" -o "$work/rss" "$@" >/dev/null 2>"$work/stderr"; } 2>"$work/cpu" ||
      { echo "$name failed:"; cat "$work/stderr"; exit 1; }
    t1=$(date +%s%N)
    r=$(tail -1 "$work/rss")
    c=$(awk 'END { printf "%.3f", $1 + $2 }' "$work/cpu")
    local s; s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
    if [[ -z "$best" ]] || awk -v s="$s" -v b="$best" 'BEGIN { exit !(s < b) }'; then
      best=$s; best_rss=$r; best_cpu=$c
    fi
  done
  wall[$name]=$best; rss[$name]=$best_rss; cpu[$name]=$best_cpu
  printf "  %-28s %8s s  %8s KiB  %7s s CPU\n" "$name" "$best" "$best_rss" "$best_cpu"
}

# keep_best NAME: the last best_of of NAME (one run) into best_wall,
# best_cpu and best_rss when it is the fastest so far; sets kept to yes
# when it was, else to "".
declare -A best_wall best_cpu best_rss
keep_best() {
  local name=$1
  kept=""
  if [[ -z "${best_wall[$name]:-}" ]] ||
    awk -v s="${wall[$name]}" -v b="${best_wall[$name]}" 'BEGIN { exit !(s < b) }'; then
    best_wall[$name]=${wall[$name]}; best_cpu[$name]=${cpu[$name]}; best_rss[$name]=${rss[$name]}
    kept=yes
  fi
}

# check_files COUNT: the last run saved COUNT non-empty files.
check_files() {
  local n; n=$(find "$work/out" -type f -size +0 | wc -l)
  [[ "$n" -eq "$1" ]] || { echo "expected $1 files, found $n"; exit 1; }
}

# check_bodies FOLDER FIRST LAST: the last run saved the bytes of
# FOLDER/FIRST.jpg, FOLDER/LAST.jpg and one between, whatever the file names
# (pixreel names its files by time stamp).
check_bodies() {
  local folder=$1 first=$2 last=$3 i
  find "$work/out" -type f -exec md5sum {} + | awk '{ print $1 }' | sort > "$work/sums"
  for i in "$first" $(((first + last) / 2)) "$last"; do
    grep -qx "$(md5sum < "$folder/$i.jpg" | awk '{ print $1 }')" "$work/sums" ||
      { echo "no saved file holds the bytes of $folder/$i.jpg"; exit 1; }
  done
}

# start_delay_proxy TARGET_PORT [CONNECT_MS [REQUEST_MS]]: starts
# $build/bench/delay_proxy to 127.0.0.1:TARGET_PORT (the first bytes of a new
# connection held CONNECT_MS + REQUEST_MS, each later request REQUEST_MS;
# 20 ms each by default) and sets delay_port. Several may run at once; the
# script's cleanup ends them with stop_delay_proxies.
delay_port=""
delay_pids=""
start_delay_proxy() {
  local target=$1 connect_ms=${2:-20} request_ms=${3:-20} out pid
  out=$(mktemp "$work/delay_proxy.XXXXXX")
  "$build/bench/delay_proxy" --target "$target" --connect-delay "$connect_ms" --request-delay "$request_ms" \
    > "$out" &
  pid=$!
  delay_pids="$delay_pids $pid"
  for _ in $(seq 50); do
    delay_port=$(awk '/^listening / { print $2 }' "$out")
    [[ -n "$delay_port" ]] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

stop_delay_proxies() {
  local pid
  for pid in $delay_pids; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  delay_pids=""
}

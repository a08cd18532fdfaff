/*
 * Runs nginx as a child process, from choosing a port and writing its config to shutting it down.
 * Start creates the temporary prefix once, then on each attempt picks a port, writes the config,
 * forks, and polls until nginx exits, answers or runs out of time. pid_ ties the steps together:
 * Spawn sets it, and WaitReady or Stop puts it back to 0 once the child is reaped. The log readers
 * go through files under the prefix, so they still work after Stop.
 */
#include "support/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/files.h"
#include "support/ports.h"

namespace pixreel::test {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kStartAttempts = 5;  // a fresh port each time the port was taken
// Bounds one attempt, not the whole of Start.
constexpr int kReadyTimeoutMs = 10'000;
constexpr int kQuitTimeoutMs = 5'000;

// stat follows symlinks, so a link to a binary passes. The regular-file test keeps out folders,
// which usually have the execute bit too.
bool IsExecutable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The probe is itself a connection to nginx, so the conn numbers in the access log need not start
// at 1.
bool CanConnect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Modules a build may leave out; their temp path directive would then be
// an unknown directive.
std::string ConfigureArguments(const std::string& binary) {
  // nginx -V prints to stderr, hence the redirection into the pipe. If the command cannot be run,
  // the text has no --without- flags and WriteConfig takes every module as present.
  std::string cmd = "'" + binary + "' -V 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Makes one nginx config string: a"b becomes "a\"b", so a quote or backslash in a path cannot end
// the string early.
std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Code 127 is also what the forked child returns when execv fails, so it can mean that nginx never
// ran.
std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exited with code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended, status " + std::to_string(status);
}

}  // namespace

NginxServer::NginxServer(std::string root, std::string extra_server, std::string extra_http,
                         std::string extra_main)
    : root_(std::move(root)),
      extra_server_(std::move(extra_server)),
      extra_http_(std::move(extra_http)),
      extra_main_(std::move(extra_main)) {}

// nginx must be gone before its folder is removed, as it writes there. The error_code overload
// reports a failure without throwing out of the destructor.
NginxServer::~NginxServer() {
  Stop();
  if (!prefix_.empty()) {
    std::error_code ec;
    fs::remove_all(prefix_, ec);
  }
}

std::string NginxServer::Binary() {
  if (const char* path = std::getenv("PATH")) {
    std::string dirs = path;
    size_t start = 0;
    // With "/a::/b" (size 6) the entries are "/a", an empty one that is skipped, and "/b"; start
    // then becomes 7 and the loop ends. The <= lets a trailing colon yield a last empty entry, for
    // which substr at size() is still valid.
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      std::string dir = dirs.substr(start, end - start);
      if (!dir.empty() && IsExecutable(dir + "/nginx")) return dir + "/nginx";
      start = end + 1;
    }
  }
  if (IsExecutable("/usr/sbin/nginx")) return "/usr/sbin/nginx";
  return "";
}

std::string NginxServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string NginxServer::Url(const std::string& path) const { return "http://" + HostPort() + path; }

// The stderr file also holds nginx's stdout, since Spawn points both at it. Before the first Start
// there is no prefix and the result is empty.
std::string NginxServer::ErrorLog() const {
  if (prefix_.empty()) return "";
  std::string log = ReadFile(prefix_ + "/error.log");
  std::string err = ReadFile(prefix_ + "/nginx.stderr");
  if (!err.empty()) log += "--- nginx stderr ---\n" + err;
  return log;
}

std::string NginxServer::AccessLog() const {
  return prefix_.empty() ? "" : ReadFile(prefix_ + "/access.log");
}

// Start does not remove access.log, so after a restart the lines of earlier runs are still counted
// here.
std::vector<std::string> NginxServer::AccessLogLines() const {
  std::vector<std::string> lines;
  std::istringstream in(AccessLog());
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

bool NginxServer::WaitForAccessLogLines(size_t n, int timeout_ms) const {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Checked before the deadline, so a timeout of 0 still looks once. Each pass reads the whole
    // log again.
    if (AccessLogLines().size() >= n) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool NginxServer::WriteConfig(std::string* error) const {
  const std::string binary = Binary();
  const std::string configure = ConfigureArguments(binary);
  // True unless the configure arguments name the module as left out: "--without-http_scgi_module"
  // in the output drops the scgi_temp_path line below.
  auto has = [&](const char* module) {
    return configure.find(std::string("--without-") + module) == std::string::npos;
  };
  const std::string p = prefix_;
  std::ostringstream c;
  // With daemon off, nginx stays the very process Spawn forked, so waitpid and the signals sent to
  // pid_ reach it. A daemonizing nginx would let that process exit, and WaitReady would take it
  // for a failed start.
  c << "daemon off;\n"
    << "master_process off;\n"
    << "worker_processes 1;\n"
    << "error_log " << Quoted(p + "/error.log") << ";\n"
    << "pid " << Quoted(p + "/nginx.pid") << ";\n"
    << "lock_file " << Quoted(p + "/nginx.lock") << ";\n"
    << extra_main_ << "\n"
    << "events { worker_connections 256; }\n"
    << "http {\n"
    << "  log_format pixreel '$remote_addr \"$request\" $status $body_bytes_sent "
       "\"$http_range\" \"$http_accept_encoding\" \"$http_user_agent\" "
       "conn=$connection req=$connection_requests';\n"
    << "  access_log " << Quoted(p + "/access.log") << " pixreel;\n"
    << "  client_body_temp_path " << Quoted(p + "/client_body_temp") << ";\n";
  if (has("http_proxy_module")) c << "  proxy_temp_path " << Quoted(p + "/proxy_temp") << ";\n";
  if (has("http_fastcgi_module")) c << "  fastcgi_temp_path " << Quoted(p + "/fastcgi_temp") << ";\n";
  if (has("http_uwsgi_module")) c << "  uwsgi_temp_path " << Quoted(p + "/uwsgi_temp") << ";\n";
  if (has("http_scgi_module")) c << "  scgi_temp_path " << Quoted(p + "/scgi_temp") << ";\n";
  c << "  default_type application/octet-stream;\n"
    << "  types {\n"
    << "    text/plain txt;\n"
    << "    text/html html htm;\n"
    << "    image/jpeg jpg;\n"
    << "    image/png png;\n"
    << "    image/gif gif;\n"
    << "  }\n"
    << extra_http_ << "\n"
    << "  server {\n"
    << "    listen 127.0.0.1:" << port_ << (listen_options_.empty() ? "" : " " + listen_options_) << ";\n"
    << "    root " << Quoted(root_) << ";\n"
    << extra_server_ << "\n"
    << "  }\n"
    << "}\n";
  std::ofstream out(p + "/nginx.conf", std::ios::binary | std::ios::trunc);
  out << c.str();
  // Closed before the check, because buffered bytes may only reach the disk now and a failed write
  // shows up only then.
  out.close();
  if (!out) {
    *error = "cannot write " + p + "/nginx.conf";
    return false;
  }
  return true;
}

bool NginxServer::Spawn(const std::string& binary, std::string* error) {
  const std::string conf = prefix_ + "/nginx.conf";
  const std::string elog = prefix_ + "/error.log";
  // Everything the child needs is prepared here: after fork only
  // async-signal-safe calls are allowed (the test process has threads).
  std::vector<std::string> args = {binary, "-p", prefix_ + "/", "-e", elog, "-c", conf};
  // These pointers lead into the strings of args, which must stay alive and unchanged until the
  // fork. execv needs the null at the end.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Close-on-exec applies to these descriptors only; the copies dup2 makes on 0, 1 and 2 do not
  // inherit it and stay open in nginx.
  int out_fd = ::open((prefix_ + "/nginx.stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out_fd < 0 || null_fd < 0) {
    *error = std::string("cannot open nginx's stdio: ") + std::strerror(errno);
    if (out_fd >= 0) ::close(out_fd);
    if (null_fd >= 0) ::close(null_fd);
    return false;
  }
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Dies with the test process, so a crashed test leaves no nginx behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, the death signal would never come; a changed
    // parent pid shows that case.
    if (::getppid() != parent) ::_exit(127);
    // The signal mask survives fork and exec. Were SIGQUIT blocked in the test's thread, nginx
    // would start with it blocked too and Stop would have to wait for SIGKILL.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(null_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(out_fd, 2);
    // Sockets of the test (client connections, other servers) must not leak
    // into nginx and stay open there.
    if (::close_range(3, ~0U, 0) != 0)
      for (int fd = 3; fd < 4096; ++fd) ::close(fd);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Saved at once, since the close calls may overwrite errno.
  int fork_errno = errno;
  ::close(out_fd);
  ::close(null_fd);
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(fork_errno);
    return false;
  }
  pid_ = pid;
  return true;
}

int NginxServer::WaitReady(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const std::string pid_file = prefix_ + "/nginx.pid";
  for (;;) {
    int status = 0;
    // Looks for an exit first, so a child that failed to start is reported without waiting for the
    // time-out. Having reaped it, pid_ must become 0, or Stop would signal a pid that may belong
    // to another process.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_status_ = status;
      pid_ = 0;
      return 0;
    }
    // nginx writes its pid file after binding the listener; that tells its
    // port apart from one another process might have taken meanwhile.
    if (std::atoi(ReadFile(pid_file).c_str()) == pid_ && CanConnect(port_)) return 1;
    // The child is still running and pid_ still set; the caller has to Stop it.
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool NginxServer::Start(std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  if (pid_ > 0) return true;
  const std::string binary = Binary();
  if (binary.empty()) {
    *error = "nginx not found on PATH nor at /usr/sbin/nginx (install nginx-light)";
    return false;
  }
  // The prefix is kept across restarts, so a second Start uses the same folder. mkdtemp replaces
  // the XXXXXX in templ in place.
  if (prefix_.empty()) {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    std::string templ = (tmp / "pixreel-nginx-XXXXXX").string();
    if (!::mkdtemp(templ.data())) {
      *error = "mkdtemp " + templ + ": " + std::strerror(errno);
      return false;
    }
    prefix_ = templ;
  }
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    // Old files would mislead this attempt: a leftover "Address already in use" in the log would
    // make a different failure look like a port clash.
    std::error_code ec;
    fs::remove(prefix_ + "/error.log", ec);
    fs::remove(prefix_ + "/nginx.stderr", ec);
    fs::remove(prefix_ + "/nginx.pid", ec);
    port_ = UnusedPort();  // a clash with another process is retried
    if (port_ == 0) {
      *error = std::string("cannot pick a free port: ") + std::strerror(errno);
      return false;
    }
    // The config carries the port, so it is written anew for each attempt.
    if (!WriteConfig(error) || !Spawn(binary, error)) return false;
    int ready = WaitReady(kReadyTimeoutMs);
    if (ready == 1) return true;
    if (ready == -1) {
      Stop();
      *error = "nginx did not accept connections on " + HostPort() + " within " +
               std::to_string(kReadyTimeoutMs / 1000) + " s\n" + ErrorLog();
      return false;
    }
    std::string log = ErrorLog();
    // A clash on attempts 1 to 4 goes round again with another port; on the fifth it is reported
    // like other early exits.
    if (log.find("Address already in use") != std::string::npos && attempt < kStartAttempts) continue;
    *error = "nginx " + DescribeStatus(exit_status_) + " (" + binary + ", conf " + prefix_ +
             "/nginx.conf)\n" + log;
    return false;
  }
  return false;  // not reached
}

void NginxServer::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGQUIT);  // graceful: finishes the requests in flight
  auto deadline = Clock::now() + std::chrono::milliseconds(kQuitTimeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for; status then stays 0, which
    // DescribeStatus would show as exit code 0.
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      exit_status_ = status;
      pid_ = 0;
      return;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  // SIGKILL cannot be caught, so this wait blocks without a deadline; a signal arriving in the
  // test process only restarts it.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_status_ = status;
  pid_ = 0;
}

}  // namespace pixreel::test

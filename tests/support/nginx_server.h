#pragma once
// Runs a real nginx on 127.0.0.1 for one test, in its own temporary prefix,
// as a single process (works as root too).

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pixreel::test {

class NginxServer {
 public:
  // root: folder to serve. extra_server goes inside server {} (e.g.
  // "gzip on; gzip_types text/plain; gzip_min_length 1;"), extra_http inside
  // http {}, extra_main at the top level (e.g. load_module).
  explicit NginxServer(std::string root, std::string extra_server = "", std::string extra_http = "",
                       std::string extra_main = "");
  ~NginxServer();  // Stop(), then removes the prefix folder
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // False with a reason (and the error log) when nginx is missing or does not
  // come up within ~10 s. True at once when already running.
  bool Start(std::string* error);
  // Words added to the listen directive before Start, e.g. "ssl".
  void SetListenOptions(std::string options) { listen_options_ = std::move(options); }
  // SIGQUIT, SIGKILL after ~5 s, reaps the process. The prefix stays until
  // destruction so the logs can still be read.
  void Stop();

  static std::string Binary();  // nginx on PATH, else /usr/sbin/nginx, else ""

  uint16_t Port() const { return port_; }
  std::string HostPort() const;                    // "127.0.0.1:PORT"
  std::string Url(const std::string& path) const;  // "http://127.0.0.1:PORT" + path
  pid_t Pid() const { return pid_; }               // 0 when not running
  const std::string& Root() const { return root_; }
  std::string Prefix() const { return prefix_; }  // conf, logs, temp folders

  std::string ErrorLog() const;  // error.log plus nginx's own stderr
  // One line per finished request, format:
  //   ADDR "REQUEST LINE" STATUS BODY_BYTES "RANGE" "ACCEPT-ENCODING" "USER-AGENT" conn=N req=K
  // conn is nginx's connection serial number, req the request's index on
  // that connection (1 = first), so connection reuse can be checked.
  std::string AccessLog() const;
  std::vector<std::string> AccessLogLines() const;
  // nginx writes the log line just after the response, so a client may read
  // the whole response before the line exists: wait for it (bounded).
  bool WaitForAccessLogLines(size_t n, int timeout_ms) const;

 private:
  bool WriteConfig(std::string* error) const;
  bool Spawn(const std::string& binary, std::string* error);
  // 1 ready, 0 exited (status in exit_status_), -1 time-out.
  int WaitReady(int timeout_ms);

  std::string root_, extra_server_, extra_http_, extra_main_;
  std::string listen_options_;
  std::string prefix_;
  uint16_t port_ = 0;
  pid_t pid_ = 0;
  int exit_status_ = 0;
};

}  // namespace pixreel::test

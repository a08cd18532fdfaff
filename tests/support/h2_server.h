#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/test_pki.h"

// The target defines PIXREEL_PYTHON (a Python with python3-h2) and
// PIXREEL_H2_SERVER (tests/support/h2_server.py).
namespace pixreel::test {

// The script as a child process: its port read from its first line, and
// stopped (its input closed, then waited for) when this goes.
class H2Server {
 public:
  H2Server(const TestPki& pki, const std::string& mode) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      const std::string cert = pki.Cert("localhost");
      const std::string key = pki.Key("localhost");
      ::execl(PIXREEL_PYTHON, PIXREEL_PYTHON, PIXREEL_H2_SERVER, cert.c_str(), key.c_str(), mode.c_str(),
              nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    FILE* from = ::fdopen(out[0], "r");
    char line[32] = {};
    if (from && std::fgets(line, sizeof line, from)) port_ = std::atoi(line);
    if (from) std::fclose(from);
  }
  ~H2Server() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      int status = 0;
      (void)::waitpid(pid_, &status, 0);
    }
  }
  H2Server(const H2Server&) = delete;
  H2Server& operator=(const H2Server&) = delete;
  int Port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
};

}  // namespace pixreel::test

#pragma once
// Runs pixreel-cli (or another program) as a process for the tests, with
// its output captured.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace pixreel::test {

// strerror's text in the user's locale, which pixreel-cli takes on.
inline std::string UserErrorText(int error) {
  locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (!loc) return std::strerror(error);
  std::string text = strerror_l(error, loc);
  freelocale(loc);
  return text;
}

// What pixreel-cli writes on standard error when it takes a first Ctrl-C.
inline constexpr std::string_view kStoppingLine =
    "pixreel-cli: stopping after the file being fetched (Ctrl-C again quits at once)\n";

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
  std::vector<std::string> OutLines() const {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

// Runs `program` in `cwd` with its output on pipes; `during` is called
// repeatedly with the child's pid and the output read so far while it
// runs; `env` holds NAME=VALUE entries that replace or add to the test's
// environment; standard input reads `input` (by default nothing). Bounded
// by a watchdog.
inline Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const std::function<void(pid_t, const Outcome&)>& during,
                          const std::vector<std::string>& env = {}, const std::string& input = "/dev/null") {
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  // Everything the child needs is made before fork: the test process has
  // threads, so the child may only make async-signal-safe calls.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& x : env)
      replaced = replaced || entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1);
    if (!replaced) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    int null = open(input.c_str(), O_RDONLY);
    dup2(null, 0);
    if (chdir(cwd.c_str()) != 0) _exit(120);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  Outcome o;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool out_open = true, err_open = true;
  while ((out_open || err_open) && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    poll(fds, 2, 20);
    char buf[4096];
    if (fds[0].revents) {
      ssize_t n = read(out_pipe[0], buf, sizeof buf);
      if (n > 0)
        o.out.append(buf, static_cast<size_t>(n));
      else
        out_open = false;
    }
    if (fds[1].revents) {
      ssize_t n = read(err_pipe[0], buf, sizeof buf);
      if (n > 0)
        o.err.append(buf, static_cast<size_t>(n));
      else
        err_open = false;
    }
    if (during) during(pid, o);
  }
  if (out_open || err_open) kill(pid, SIGKILL);  // watchdog: never leave it running
  int ws = 0;
  waitpid(pid, &ws, 0);
  close(out_pipe[0]);
  close(err_pipe[0]);
  o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return o;
}

#ifdef PIXREEL_CLI_PATH
// RunProgram of pixreel-cli, `during` called with the pid alone.
inline Outcome RunCli(const std::vector<std::string>& args, const std::string& cwd,
                      const std::function<void(pid_t)>& during = nullptr,
                      const std::vector<std::string>& env = {}, const std::string& input = "/dev/null") {
  std::function<void(pid_t, const Outcome&)> watch;
  if (during) watch = [&during](pid_t pid, const Outcome&) { during(pid); };
  return RunProgram(PIXREEL_CLI_PATH, args, cwd, watch, env, input);
}
#endif

}  // namespace pixreel::test

// The bounds of a fetch: --max-filesize and the inflate bound, --max-time
// and --connect-timeout.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/run/batch_run.h"
#include "support/run_fixture.h"
#include "support/run_scenarios.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace pixreel {
namespace {

using test::BatchRunTest;
using test::FileNames;
using test::HttpOk;
using test::HttpResponse;
using test::kHyphens;
using test::LoopbackServer;
using test::Script;
using test::TempDir;

// What a body may write: --max-filesize counts the bytes as saved (gzip
// inflated), and without it a gzip body may not inflate past the default
// bound; either fails the URL and leaves no file.
TEST_F(BatchRunTest, BodiesPastTheirBoundFailAndLeaveNoFile) {
  const std::string zeros(40 << 20, '\0');  // gzip: some 40 KB, a thousandfold
  struct Case {
    const char* name;
    std::string response;
    int64_t max_filesize;
    const char* reason;  // nullptr: saved
    size_t saved_bytes;
  };
  const auto gzip = [](const std::string& body) {
    return HttpOk(test::Gzip(body), {"Content-Type: image/bmp", "Content-Encoding: gzip"});
  };
  const Case cases[] = {
      {"past the bound", HttpOk(std::string(2000, 'a'), {"Content-Type: image/png"}), 1000, "file too large",
       0},
      {"at the bound", HttpOk(std::string(1000, 'a'), {"Content-Type: image/png"}), 1000, nullptr, 1000},
      {"inflated past the bound", gzip(std::string(2000, 'z')), 1000, "file too large", 0},
      {"no length, past the bound", HttpResponse("HTTP/1.1 200 OK", {}, std::string(300000, 'n')), 200000,
       "file too large", 0},
      {"a bomb", gzip(zeros), 0, "compressed body inflates too far", 0},
      // Some 20 KB: inflated only when the body ends, not piece by piece.
      {"a bomb within one piece of input", gzip(std::string(20 << 20, '\0')), 0,
       "compressed body inflates too far", 0},
      {"a sparse body under the floor", gzip(std::string(4 << 20, '\0')), 0, nullptr, size_t{4} << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    view_.folder = dir.Str();
    view_.failures.clear();
    server_.Play(Script().Send(c.response).Close());
    view_.pattern = server_.Url("/b");
    view_.count = "1";
    run_.FOptions.MaxFileSize = c.max_filesize;
    run_.Click();
    const std::vector<std::string> files = FileNames(dir.Path());
    if (c.reason) {
      EXPECT_EQ(view_.failures, std::vector<std::string>{"1: " + server_.Url("/b") + ": " + c.reason});
      EXPECT_TRUE(files.empty());
      EXPECT_EQ(run_.Summary().Failed, 1);
    } else {
      EXPECT_TRUE(view_.failures.empty());
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(std::filesystem::file_size(dir.Path() / files[0]), c.saved_bytes);
    }
    EXPECT_EQ(run_.LastEnd(), TBatchRun::TEnd::Completed);
  }
}

// A length past --max-filesize fails the URL from its head, before any of
// the body is read or awaited: a server that then sends nothing or a part
// is asked once.
TEST_F(BatchRunTest, LengthPastMaxFilesizeFailsBeforeTheBody) {
  const std::string head =
      HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 5000", "Content-Type: image/png"}, "");
  const Script answers[] = {
      Script().Send(head).StaySilent(20000),
      Script().Send(head + std::string(500, 'p')).Close(),
  };
  for (const Script& answer : answers) {
    TempDir dir;
    view_.folder = dir.Str();
    view_.failures.clear();
    LoopbackServer server;
    server.Play(answer);
    view_.pattern = server.Url("/big.png");
    view_.count = "1";
    run_.FOptions.MaxFileSize = 1000;
    run_.Click();
    EXPECT_EQ(view_.failures, std::vector<std::string>{"1: " + server.Url("/big.png") + ": file too large"});
    EXPECT_TRUE(FileNames(dir.Path()).empty());
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

// Bytes keep trickling in one at a time, so the connection is never silent for long and only a
// limit on the whole fetch ends it. The part received is dropped, and the failure line names the
// limit.
TEST_F(BatchRunTest, MaxTimeCutsAFetchThatTricklesAndSavesNothing) {
  server_.Play(
      Script()
          .Send(HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 100", "Content-Type: image/png"}, ""))
          .SendInPieces(std::string(100, 'x'), 1, 200));
  view_.pattern = server_.Url("/slow.png");
  view_.count = "1";
  run_.FOptions.MaxTime = 1;
  run_.Click();
  EXPECT_EQ(view_.memo, (std::vector<std::string>{"[1/1] " + server_.Url("/slow.png"),
                                                  "ContentType: image/png", "] Size=0", kHyphens, "] OK. "}));
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(view_.failures,
            std::vector<std::string>{"1: " + server_.Url("/slow.png") + ": timed out after 1 s"});
}

// A listener on 127.0.0.1 whose accept queue is full: a further connect
// gets no answer to its SYN and waits, without any traffic leaving the
// machine.
class FullBacklog {
 public:
  // Sets up a listener that never accepts, then connects to it until one attempt hangs. If a setup
  // step fails it returns early with full_ still false, which callers must check through Full().
  FullBacklog() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Binding to port 0 lets the system choose a free port. getsockname writes that port back into
    // the address, which the connects below and port_ rely on.
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listen_, 0) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    // Connections until one is left waiting: the queue is full.
    for (int i = 0; i < 8 && !full_; ++i) {
      // Non-blocking, because the connect that finds the queue full would otherwise hang the
      // constructor.
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      fillers_.push_back(fd);
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      pollfd p{fd, POLLOUT, 0};
      // A connection that is made becomes writable at once, so poll returns 1. A return of 0 means
      // that 200 ms passed without an answer: the queue is full and the loop stops.
      full_ = ::poll(&p, 1, 200) == 0;
    }
  }
  ~FullBacklog() {
    for (int fd : fillers_) ::close(fd);
    if (listen_ >= 0) ::close(listen_);
  }
  // A copy would close the same descriptors a second time.
  FullBacklog(const FullBacklog&) = delete;
  FullBacklog& operator=(const FullBacklog&) = delete;
  bool Full() const { return full_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int listen_ = -1;
  uint16_t port_ = 0;
  bool full_ = false;
  std::vector<int> fillers_;
};

TEST_F(BatchRunTest, ConnectTimeoutGivesUpAConnectionThatIsNotMade) {
  FullBacklog backlog;
  // How many connections fit in the queue is up to the system. If it did not fill, the connect
  // could succeed and there would be no timeout to test.
  if (!backlog.Full()) GTEST_SKIP() << "the accept queue did not fill";
  view_.pattern = backlog.Url("/x.png");
  view_.count = "1";
  // A fraction of a second is accepted and appears unrounded in the failure line. No response head
  // ever arrives, hence the empty ContentType.
  run_.FOptions.ConnectTimeout = 0.3;
  run_.Click();
  EXPECT_EQ(view_.memo, (std::vector<std::string>{"[1/1] " + backlog.Url("/x.png"),
                                                  "ContentType: ", "] Size=0", kHyphens, "] OK. "}));
  EXPECT_EQ(view_.failures,
            std::vector<std::string>{"1: " + backlog.Url("/x.png") + ": connection timed out after 0.3 s"});
}

}  // namespace
}  // namespace pixreel

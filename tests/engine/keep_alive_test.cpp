// Persistent connections (FKeepAlive) against the scripted loopback server,
// which counts connections and the requests on each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "engine/http/chunked_end.h"
#include "engine/http/visitor.h"
#include "support/code_page_guard.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"

namespace pixreel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using test::HttpOk;
using test::HttpResponse;
using test::LogCapture;
using test::LoopbackServer;
using test::Script;

class KeepAliveTest : public ::testing::Test {
 protected:
  KeepAliveTest() { visitor_.FKeepAlive = true; }

  // Fetches as the worker does: reset, then Fetch; the body as text.
  std::string Fetch(const std::string& url) {
    visitor_.Reset();
    visitor_.Fetch(url);
    return visitor_.FBody->ToString();
  }
  std::vector<size_t> RequestsPerConnection() const {
    std::vector<size_t> counts;
    for (const auto& c : server_.Connections()) counts.push_back(c.requests.size());
    return counts;
  }

  test::CodePageGuard cp_{"UTF-8"};
  LoopbackServer server_;
  TVisitor visitor_;
  LogCapture log_{visitor_};
};

TEST_F(KeepAliveTest, RequestHeadIsThePlainOneWithoutItsConnectionLine) {
  TVisitor plain;
  for (TVisitor* v : {&plain, &visitor_}) {
    v->FExtraHeaders = {"X-A: 1"};
    v->FRangeFrom = 5;
    v->Prepare("http://h:81/a?b");
  }
  std::string expected = plain.RequestText();
  const std::string line = "Connection: Close\r\n";
  ASSERT_NE(expected.find(line), std::string::npos);
  expected.erase(expected.find(line), line.size());
  EXPECT_EQ(visitor_.RequestText(), expected);
}

// Every way a body's end is known on an open connection: its length, a
// length of 0, the last chunk (with a trailer), no body at all (204).
// Four fetches, one connection, every body whole.
TEST_F(KeepAliveTest, RequestsFollowOneAnotherOnOneConnection) {
  server_.Play(Script()
                   .Send(HttpOk("one"))
                   .ReadRequest()
                   .Send(HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 0"}, ""))
                   .ReadRequest()
                   .Send(HttpResponse("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"},
                                      "3\r\nthr\r\n2\r\nee\r\n0\r\nX-Trailer: t\r\n\r\n"))
                   .ReadRequest()
                   .Send(HttpResponse("HTTP/1.1 204 No Content", {}, ""))
                   .ReadRequest()
                   .Send(HttpOk("five"))
                   .WaitForClientClose(10000));
  const std::vector<std::string> bodies = {"one", "", "three", "", "five"};
  for (size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_EQ(Fetch(server_.Url("/" + std::to_string(i))), bodies[i]) << i;
    EXPECT_FALSE(visitor_.FHasError) << i << log_.Joined();
    EXPECT_EQ(visitor_.FResponse.Body, TBodyEnd::Complete) << i;
    EXPECT_TRUE(visitor_.KeepsConnection()) << i;
  }
  EXPECT_EQ(RequestsPerConnection(), std::vector<size_t>{5});
  for (const std::string& request : server_.Requests()) EXPECT_THAT(request, Not(HasSubstr("Connection:")));
  visitor_.Disconnect();
  EXPECT_FALSE(visitor_.KeepsConnection());
  EXPECT_TRUE(server_.WaitForFinished(1, 10000));
}

// Responses after which the connection is not used again, though the
// server keeps it open: the next fetch goes over a new one, and the first
// is closed by the client.
TEST_F(KeepAliveTest, ResponsesThatEndReuse) {
  struct Case {
    const char* name;
    std::string response;
    bool decline = false;  // OnHeaders declines the body, as a followed redirect does
  };
  const Case cases[] = {
      {"server says close",
       HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 2", "Connection: close"}, "ab")},
      {"close among others",
       HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 2", "Connection: foo, Close"}, "ab")},
      {"HTTP/1.0", HttpResponse("HTTP/1.0 200 OK", {"Content-Length: 2"}, "ab")},
      // Read as lengths, but not HTTP's framing (RFC 9110 section 8.6).
      {"a length with a sign", HttpResponse("HTTP/1.1 200 OK", {"Content-Length: +2"}, "ab")},
      {"a hexadecimal length", HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 0x2"}, "ab")},
      {"a length after $", HttpResponse("HTTP/1.1 200 OK", {"Content-Length: $2"}, "ab")},
      {"no body due, by a signed length", HttpResponse("HTTP/1.1 200 OK", {"Content-Length: -0"}, "")},
      {"bytes past the last chunk",
       HttpResponse("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, "2\r\nab\r\n0\r\n\r\nXYZ")},
      {"declined body too large to read out",
       HttpResponse("HTTP/1.1 302 Found", {"Location: /x", "Content-Length: 70000"}, std::string(70000, 'm')),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.Play(Script().Send(c.response).WaitForClientClose(10000));
    server.Play(Script().Send(HttpOk("next")).Close());
    visitor_.OnHeaders = [&](TVisitor*, bool& accept) { accept = !c.decline; };
    (void)Fetch(server.Url("/a"));
    EXPECT_FALSE(visitor_.KeepsConnection());
    visitor_.OnHeaders = nullptr;
    EXPECT_EQ(Fetch(server.Url("/b")), "next");
    EXPECT_FALSE(visitor_.FHasError) << log_.Joined();
    ASSERT_TRUE(server.WaitForFinished(2, 10000));
    const auto connections = server.Connections();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[0].requests.size(), 1u);
    EXPECT_TRUE(connections[0].peer_closed);
  }
}

// HTTP/1.0 with keep-alive, and a body declined but small (a redirect's),
// which is read out: the connection serves the next request.
TEST_F(KeepAliveTest, KeepAliveOfHttp10AndADeclinedBodyReadOutKeepTheConnection) {
  server_.Play(
      Script()
          .Send(HttpResponse("HTTP/1.0 200 OK", {"Content-Length: 2", "Connection: keep-alive"}, "ab"))
          .ReadRequest()
          .Send(HttpResponse("HTTP/1.1 302 Found", {"Location: /c", "Content-Length: 5"}, "moved"))
          .ReadRequest()
          .Send(HttpResponse("HTTP/1.1 302 Found", {"Location: /d", "Transfer-Encoding: chunked"},
                             "5\r\nmoved\r\n0\r\n\r\n"))
          .ReadRequest()
          .Send(HttpOk("end"))
          .WaitForClientClose(10000));
  EXPECT_EQ(Fetch(server_.Url("/a")), "ab");
  visitor_.OnHeaders = [](TVisitor* v, bool& accept) { accept = v->FStatusCode != 302; };
  (void)Fetch(server_.Url("/b"));
  EXPECT_EQ(visitor_.FResponse.Body, TBodyEnd::Short);  // as without a kept connection: none read
  (void)Fetch(server_.Url("/c"));
  EXPECT_EQ(visitor_.FResponse.Body, TBodyEnd::NotRead);
  EXPECT_TRUE(visitor_.KeepsConnection());
  EXPECT_EQ(Fetch(server_.Url("/d")), "end");
  EXPECT_EQ(RequestsPerConnection(), std::vector<size_t>{4});
}

// A kept connection the server has let go: closed while idle (seen before
// the request), closed or reset as the next request arrives (seen before
// any byte of the answer). The request goes again on a new connection and
// the fetch ends as if nothing had happened.
TEST_F(KeepAliveTest, KeptConnectionGoneBeforeTheAnswerIsReplacedOnce) {
  enum class Gone { ClosedWhileIdle, ClosedAtTheRequest, ResetAtTheRequest };
  for (Gone gone : {Gone::ClosedWhileIdle, Gone::ClosedAtTheRequest, Gone::ResetAtTheRequest}) {
    SCOPED_TRACE(static_cast<int>(gone));
    LoopbackServer server;
    Script first = Script().Send(HttpOk("one"));
    if (gone == Gone::ClosedWhileIdle)
      first.Close();
    else if (gone == Gone::ClosedAtTheRequest)
      first.ReadRequest().Close();
    else
      first.ReadRequest().Reset();
    server.Play(first);
    server.Play(Script().Send(HttpOk("two")).WaitForClientClose(10000));
    EXPECT_EQ(Fetch(server.Url("/1")), "one");
    ASSERT_TRUE(visitor_.KeepsConnection());
    if (gone == Gone::ClosedWhileIdle) {
      ASSERT_TRUE(server.WaitForFinished(1, 10000));
    }
    const size_t lines_before = log_.Lines().size();
    EXPECT_EQ(Fetch(server.Url("/2")), "two");
    const std::vector<std::string> lines = log_.Lines();
    const std::string said = gone == Gone::ClosedWhileIdle ? "kept connection has been closed"
                                                           : "kept connection was gone before the answer";
    EXPECT_TRUE(std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(lines_before), lines.end(),
                            [&](const std::string& l) { return l.find(said) != std::string::npos; }));
    EXPECT_FALSE(visitor_.FHasError) << log_.Joined();
    EXPECT_EQ(visitor_.FResponse.SocketError, 0);
    EXPECT_EQ(visitor_.FResponse.Body, TBodyEnd::Complete);
    EXPECT_TRUE(visitor_.KeepsConnection());
    const auto connections = server.Connections();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_THAT(connections[1].requests.at(0), HasSubstr("GET /2 "));
    visitor_.Disconnect();
  }
}

// Once only: a new connection that fails too is the fetch's failure.
TEST_F(KeepAliveTest, ReplacementThatFailsTooIsTheFetchsFailure) {
  server_.Play(Script().Send(HttpOk("one")).ReadRequest().Reset());
  server_.Play(Script().Reset());
  server_.Play(Script().Send(HttpOk("never")).Close());
  EXPECT_EQ(Fetch(server_.Url("/1")), "one");
  EXPECT_EQ(Fetch(server_.Url("/2")), "");
  EXPECT_TRUE(visitor_.FHasError);
  EXPECT_NE(visitor_.FResponse.SocketError, 0);
  EXPECT_FALSE(visitor_.KeepsConnection());
  EXPECT_EQ(server_.ConnectionCount(), 2u);
}

// The receive bound of each fetch holds on a kept connection too: lowered
// for the second fetch, it passes in the silence after a status line begun
// on the connection of the first (the server closes later).
TEST_F(KeepAliveTest, ReceiveBoundChangedBetweenFetchesHoldsOnTheKeptConnection) {
  server_.Play(Script().Send(HttpOk("one")).ReadRequest().Send("HTTP/1.1 2").StaySilent(1500));
  EXPECT_EQ(Fetch(server_.Url("/1")), "one");
  ASSERT_TRUE(visitor_.KeepsConnection());
  visitor_.FReceiveTimeoutMs = 300;
  (void)Fetch(server_.Url("/2"));
  EXPECT_TRUE(visitor_.FHasError);
  EXPECT_TRUE(visitor_.FResponse.SocketError == EAGAIN || visitor_.FResponse.SocketError == EWOULDBLOCK)
      << visitor_.FResponse.SocketError;
  EXPECT_EQ(server_.ConnectionCount(), 1u);
  EXPECT_EQ(RequestsPerConnection(), std::vector<size_t>{2});
}

// A fetch to another origin closes the kept connection and opens its own;
// back at the first, a new one again.
TEST_F(KeepAliveTest, AnotherOriginGetsAConnectionOfItsOwn) {
  LoopbackServer other;
  for (LoopbackServer* s : {&server_, &other})
    s->SetDefault(Script().Send(HttpOk("x")).WaitForClientClose(10000));
  (void)Fetch(server_.Url("/a"));
  (void)Fetch(other.Url("/b"));
  (void)Fetch(server_.Url("/c"));
  EXPECT_FALSE(visitor_.FHasError) << log_.Joined();
  EXPECT_EQ(server_.ConnectionCount(), 2u);
  EXPECT_EQ(other.ConnectionCount(), 1u);
  ASSERT_TRUE(server_.WaitForFinished(1, 10000));
  EXPECT_TRUE(server_.Connections()[0].peer_closed);
}

// Without FKeepAlive nothing changes: each fetch its own connection, asked
// to close, also when the server would keep it.
TEST_F(KeepAliveTest, WithoutItEveryFetchHasItsOwnConnection) {
  visitor_.FKeepAlive = false;
  server_.SetDefault(Script().Send(HttpOk("x")).WaitForClientClose(10000));
  (void)Fetch(server_.Url("/a"));
  EXPECT_FALSE(visitor_.KeepsConnection());
  (void)Fetch(server_.Url("/b"));
  EXPECT_EQ(RequestsPerConnection(), (std::vector<size_t>{1, 1}));
  for (const std::string& request : server_.Requests())
    EXPECT_THAT(request, HasSubstr("\r\nConnection: Close\r\n"));
}

TEST(ChunkedEnd, FindsTheEndPastTrailersInAnyPieces) {
  const std::string body = "4;ext=1\r\nabcd\r\n1\r\ne\r\n0\r\nA: 1\r\nB: 2\r\n\r\n";
  const std::string next = "HTTP/1.1 200 OK\r\n";
  for (size_t piece = 1; piece <= body.size() + next.size(); ++piece) {
    SCOPED_TRACE(piece);
    const std::string bytes = body + next;
    TChunkedEnd end;
    size_t used = 0;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      const std::string part = bytes.substr(at, piece);
      used += end.Take(reinterpret_cast<const uint8_t*>(part.data()), part.size());
    }
    // Exactly the body's bytes, not those of what follows it.
    EXPECT_EQ(used, body.size());
    EXPECT_TRUE(end.Ended());
  }
  TChunkedEnd cut;
  const std::string part = body.substr(0, body.size() - 2);
  EXPECT_EQ(cut.Take(reinterpret_cast<const uint8_t*>(part.data()), part.size()), part.size());
  EXPECT_FALSE(cut.Ended());
  TChunkedEnd bad;
  const std::string garbage = "zz\r\n";
  (void)bad.Take(reinterpret_cast<const uint8_t*>(garbage.data()), garbage.size());
  EXPECT_TRUE(bad.Failed());
}

}  // namespace
}  // namespace pixreel

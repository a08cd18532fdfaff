/*
 * Checks a TCP client socket, mostly against a scripted loopback server: its life cycle, reads,
 * sends, polling, error reports and address resolution. In a typical test the server is given a
 * script, the client gets a host and port, and Activate opens a handle and connects. The fixture's
 * handlers append events and error codes to two vectors, which are compared as whole lists, so an
 * extra or reordered entry shows up too. A failed connection attempt leaves the client Active but
 * not Connected. Tests that need fresh counters or a subclass build their own client.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>

#include "base/byte_buffer.h"
#include "base/convert_error.h"
#include "sockets/socket_client.h"
#include "sockets/socket_support.h"
#include "support/loopback_server.h"
#include "support/ports.h"
#include "support/print_enums.h"
#include "support/receive_flag_cases.h"

namespace pixreel {
namespace {

using test::LoopbackServer;
using test::Script;

// A client pointed at the loopback server, recording its events in order.
class SocketTest : public ::testing::Test {
 protected:
  // The client's destructor still raises events: it must go first.
  std::vector<std::string> events_;
  std::vector<int32_t> errors_;
  LoopbackServer server_;
  // Members are destroyed in reverse order of declaration, so this one has to stay last for its
  // handlers to find both vectors alive.
  TSocketClient client_;

  void SetUp() override {
    client_.OnCreateHandle = [this](TBaseSocket*) { events_.push_back("create"); };
    client_.OnDestroyHandle = [this](TBaseSocket*) { events_.push_back("destroy"); };
    client_.OnConnect = [this](TBaseSocket*) { events_.push_back("connect"); };
    client_.OnDisconnect = [this](TBaseSocket*) { events_.push_back("disconnect"); };
    // The code comes by reference, so a handler could change it; this one only records it.
    client_.OnError = [this](TBaseSocket*, int32_t& code) { errors_.push_back(code); };
  }
  // Connects to a server that plays `s` without reading a request first.
  void Open(Script s) {
    server_.Play(Script(s));
    client_.SetRemoteHost("127.0.0.1");
    client_.SetRemotePort(std::to_string(server_.Port()));
    client_.Activate();
    ASSERT_TRUE(client_.Connected());
  }
};

TEST_F(SocketTest, ActivateConnectsOnceAndAFullCloseRunsInOrder) {
  // The server keeps its end open and quiet, so the close seen below can only come from the
  // client.
  Open(Script().NoRequestRead().StaySilent(30000));
  client_.Activate();  // already connected: nothing happens
  EXPECT_EQ(events_, (std::vector<std::string>{"create", "connect"}));
  client_.SetRemoteHost("127.0.0.1");  // the same text keeps it open
  EXPECT_TRUE(client_.Connected());
  client_.SetRemoteHost("127.0.0.2");  // a new text closes it
  EXPECT_FALSE(client_.Active());
  EXPECT_EQ(events_, (std::vector<std::string>{"create", "connect", "disconnect", "destroy"}));
  client_.Deactivate();  // closed: no event
  EXPECT_EQ(events_.size(), 4u);
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(client_.FSocketHandle, -1);
}

// Each row sends its bytes, closes, and reads the lines back. The close matters: it ends the wait
// of a ReceiveLine that finds no separator.
TEST_F(SocketTest, ReceiveLineCases) {
  struct Case {
    const char* name;
    std::string sent;
    std::string separator;
    std::vector<std::string> lines;  // successive ReceiveLine results
  };
  const std::string long_line(1500, 'L');
  const std::string split = std::string(510, 's');  // CR at 510, LF at 511: across two peeks
  // The row with the zero byte passes the length 10, as the string would otherwise stop at the
  // zero. Its first line is "ab"; the "cd" and the "x" line after it are not returned by the next
  // call either, yet all 10 bytes count as received.
  const Case cases[] = {
      {"separator first", "\r\nrest\r\n", "\r\n", {"", "rest"}},
      {"two lines", "a: 1\r\nb: 2\r\n", "\r\n", {"a: 1", "b: 2"}},
      {"longer than a piece", long_line + "\r\nnext\r\n", "\r\n", {long_line, "next"}},
      {"separator split across pieces", split + "\r\nafter\r\n", "\r\n", {split, "after"}},
      {"empty separator takes all", "abc\r\ndef", "", {"abc\r\ndef"}},
      {"zero byte hides the rest of the piece", std::string("ab\0cd\r\nx\r\n", 10), "\r\n", {"ab"}},
      {"closed peer gives empty text", "", "\r\n", {""}},
  };
  for (const auto& c : cases) {
    std::vector<int32_t> errors;
    // A new client for each row starts with FTotalReceived at zero, so the total can be compared
    // with that row alone.
    TSocketClient client;
    client.OnError = [&](TBaseSocket*, int32_t& code) { errors.push_back(code); };
    server_.Play(Script().NoRequestRead().Send(c.sent).Close());
    client.SetRemoteHost("127.0.0.1");
    client.SetRemotePort(std::to_string(server_.Port()));
    client.Activate();
    ASSERT_TRUE(client.Connected()) << c.name;
    for (const auto& want : c.lines) EXPECT_EQ(client.ReceiveLine(c.separator), want) << c.name;
    EXPECT_EQ(client.ReceiveLine("\r\n"), "") << c.name;  // then nothing is left
    EXPECT_TRUE(errors.empty()) << c.name;
    // Separators count as well: "\r\nrest\r\n" makes 8 bytes, although the returned lines hold
    // only 4.
    EXPECT_EQ(client.FTotalReceived, static_cast<int32_t>(c.sent.size())) << c.name;
    // A plain poll reports end of stream as readable. Here it must give false, since there are no
    // bytes to read.
    EXPECT_FALSE(client.WaitReadable(1000)) << c.name;
  }
}

// Peek returns all 5 bytes but leaves them queued and uncounted. Receive then starts again at the
// first byte, takes "hel" and raises the total to 3.
TEST_F(SocketTest, PeekLeavesBytesReceiveTakesThem) {
  Open(Script().NoRequestRead().Send("hello").StaySilent(30000));
  ASSERT_TRUE(client_.WaitReadable(5000));
  char buf[16];
  EXPECT_EQ(client_.Peek(buf, 16), 5);
  EXPECT_EQ(client_.FTotalReceived, 0);
  EXPECT_EQ(client_.Receive(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "hel");
  EXPECT_EQ(client_.FTotalReceived, 3);
}

TEST(SocketReceive, FlagsActOnTheBytesReadAhead) { test::CheckReceiveFlags(nullptr); }

TEST_F(SocketTest, ReceiveHandlerMayChangeTheCount) {
  Open(Script().NoRequestRead().Send("hello").StaySilent(30000));
  // Both the result and the total follow the count the handler leaves: 5 bytes arrive, but 0 is
  // returned and counted.
  client_.OnReceive = [](TBaseSocket*, void*, int32_t& len) { len = 0; };
  ASSERT_TRUE(client_.WaitReadable(5000));
  char buf[16];
  EXPECT_EQ(client_.Receive(buf, 16), 0);
  EXPECT_EQ(client_.FTotalReceived, 0);
}

TEST_F(SocketTest, SendHandlerMayLowerTheCount) {
  Open(Script().NoRequestRead().WaitForClientClose(30000));
  // The text is 18 bytes long; the handler's 3 becomes the result and is what FTotalSent grows by.
  client_.OnSend = [](TBaseSocket*, void*, int32_t& len) { len = 3; };
  EXPECT_EQ(client_.SendText("GET / HTTP/1.1\r\n\r\n"), 3);
  EXPECT_EQ(client_.FTotalSent, 3);
}

TEST_F(SocketTest, ByteCountersGoPastTwoGibibytes) {
  // As if 2 GiB had passed already: a few more bytes must not wrap.
  Open(Script().NoRequestRead().Send("hello").WaitForClientClose(30000));
  // This is 2147483646. Adding 5 gives 2147483651, which is past INT32_MAX, so the sums below hold
  // only with counters wider than 32 bits.
  const int64_t near_limit = INT32_MAX - 1;
  client_.FTotalReceived = near_limit;
  client_.FTotalSent = near_limit;
  ASSERT_TRUE(client_.WaitReadable(5000));
  char buf[16];
  EXPECT_EQ(client_.Receive(buf, 16), 5);
  EXPECT_EQ(client_.SendText("abc"), 3);
  EXPECT_EQ(client_.FTotalReceived, near_limit + 5);
  EXPECT_EQ(client_.FTotalSent, near_limit + 3);
}

TEST_F(SocketTest, SendFromStreamSendsFromThePositionInPieces) {
  // Without NoRequestRead the server reads a request before it answers, and Requests() can return
  // it at the end.
  server_.Play(Script().Send("ok").Close());
  client_.SetRemoteHost("127.0.0.1");
  client_.SetRemotePort(std::to_string(server_.Port()));
  client_.Activate();
  std::vector<int32_t> pieces;
  client_.OnSend = [&](TBaseSocket*, void*, int32_t& len) { pieces.push_back(len); };
  TByteBuffer empty;
  // Neither an empty stream nor a null one may reach OnSend.
  client_.SendFromStream(&empty);
  client_.SendFromStream(nullptr);
  EXPECT_TRUE(pieces.empty());
  // The Content-Length must match the body below, as it tells the server where the request ends.
  std::string head = "POST / HTTP/1.1\r\nContent-Length: 1100\r\n\r\n";
  client_.SendText(head);
  std::string body(1100, 'p');
  TByteBuffer stream;
  stream.Write("skip", 4);
  stream.Write(body.data(), body.size());
  // Sending starts at the current position, so the 4 bytes of "skip" stay out. The remaining 1100
  // go out as 512 + 512 + 76.
  stream.SetPosition(4);
  client_.SendFromStream(&stream);
  EXPECT_EQ(pieces, (std::vector<int32_t>{static_cast<int32_t>(head.size()), 512, 512, 76}));
  ASSERT_TRUE(server_.WaitForRequests(1, 10000));
  EXPECT_EQ(server_.Requests()[0], head + body);
}

TEST_F(SocketTest, SendToAClosedPeerFailsWithoutSigpipe) {
  Open(Script().NoRequestRead().Reset());
  ASSERT_TRUE(server_.WaitForFinished(1, 10000));
  std::string data(4096, 'x');
  int32_t last = 0;
  // The first sends may still succeed, since the kernel takes the data before the reset is
  // noticed; hence the repeats, with a limit of 50.
  for (int i = 0; i < 50 && last != -1; ++i) last = client_.SendText(data);
  EXPECT_EQ(last, -1);  // still alive: no SIGPIPE
  ASSERT_FALSE(errors_.empty());
  // Which code comes last depends on timing: ECONNRESET when a send is the first to meet the
  // reset, EPIPE once the connection is known to be gone.
  EXPECT_TRUE(errors_.back() == EPIPE || errors_.back() == ECONNRESET) << errors_.back();
}

TEST_F(SocketTest, ErrorHandlerCannotTurnAFailureIntoSuccess) {
  client_.OnError = [this](TBaseSocket*, int32_t& code) {
    errors_.push_back(code);
    // Clearing the code must not make the client believe it is connected: the later Peek and
    // SendText still return -1.
    code = 0;
  };
  client_.SetRemoteHost("127.0.0.1");
  client_.SetRemotePort(std::to_string(test::UnusedPort()));
  client_.Activate();
  EXPECT_TRUE(client_.Active());
  EXPECT_FALSE(client_.Connected());
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], ECONNREFUSED);
  char c;
  EXPECT_EQ(client_.Peek(&c, 1), -1);
  EXPECT_EQ(client_.SendText("x"), -1);
}

TEST_F(SocketTest, CheckResultCanBeOverridden) {
  // Every platform result passes through it: a subclass sees them all.
  struct Watching : TSocketClient {
    std::vector<int> results;
    int CheckResult(int Result) override {
      // Records the raw result, then passes it on to the base class, so that the refused
      // connection still reaches OnError.
      results.push_back(Result);
      return TSocketClient::CheckResult(Result);
    }
  } client;
  std::vector<int32_t> errors;
  client.OnError = [&](TBaseSocket*, int32_t& code) { errors.push_back(code); };
  client.SetRemoteHost("127.0.0.1");
  client.SetRemotePort(std::to_string(test::UnusedPort()));
  client.Activate();
  ASSERT_EQ(client.results.size(), 2u);  // socket, connect
  EXPECT_GE(client.results[0], 0);
  EXPECT_EQ(client.results[1], -1);
  EXPECT_EQ(errors, std::vector<int32_t>{ECONNREFUSED});
}

TEST_F(SocketTest, PollOnAClosedSocketLeavesTheFlags) {
  // All three start as true so that a Poll which cleared them would be noticed.
  bool r = true, w = true, e = true;
  EXPECT_FALSE(client_.Poll(&r, &w, &e, 0));
  EXPECT_TRUE(r && w && e);
  EXPECT_FALSE(client_.WaitReadable(0));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(SocketTest, PollReportsReadinessAndTimesOut) {
  // The pause gives the first Poll a moment with nothing to read. That Poll clears r on a timeout,
  // unlike one on a closed socket, which leaves the flags alone.
  Open(Script().NoRequestRead().Pause(300).Send("x").StaySilent(30000));
  bool r = true, e = true;
  EXPECT_FALSE(client_.Poll(&r, nullptr, &e, 0));  // nothing yet
  EXPECT_FALSE(r);
  EXPECT_TRUE(client_.Poll(&r, nullptr, &e, -1));  // waits until the byte comes
  EXPECT_TRUE(r);
  EXPECT_FALSE(e);
  bool w = false;
  // Null pointers leave out the conditions not asked about. An idle connection has room to send,
  // so this one reports writable.
  EXPECT_TRUE(client_.Poll(nullptr, &w, nullptr, 1500));
  EXPECT_TRUE(w);
}

TEST(SocketAddress, ResolvesHostsAndPorts) {
  EXPECT_EQ(TCustomSocket::ResolveHost(""), "0.0.0.0");
  EXPECT_EQ(TCustomSocket::ResolveHost("10.1.2.3"), "10.1.2.3");  // no lookup
  EXPECT_EQ(TCustomSocket::ResolveHost("localhost"), "127.0.0.1");
  // The .invalid domain is reserved and has no hosts. A failed lookup gives empty text, not an
  // exception.
  EXPECT_EQ(TCustomSocket::ResolveHost("no-such-host.invalid"), "");
  EXPECT_EQ(TCustomSocket::ResolvePort(""), 0);
  EXPECT_EQ(TCustomSocket::ResolvePort("http"), 80);
  EXPECT_EQ(TCustomSocket::ResolvePort("8080"), 8080);
  // A dollar sign marks a hexadecimal number, so "$50" is port 80.
  EXPECT_EQ(TCustomSocket::ResolvePort("$50"), 0x50);
  try {
    (void)TCustomSocket::ResolvePort("no-such-service");
    ADD_FAILURE() << "no conversion error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'no-such-service' is not a valid integer value");
  }
  sockaddr_in a = TCustomSocket::MakeAddress("127.0.0.1", "65617");  // low 16 bits: 81
  EXPECT_EQ(a.sin_family, AF_INET);
  EXPECT_EQ(ntohs(a.sin_port), 81);
  EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(TCustomSocket::MakeAddress("", "").sin_addr.s_addr, 0u);
}

TEST_F(SocketTest, UnspecifiedDestinationIsRefused) {
  // Linux treats a connection to the unspecified address as one to the local machine. With the
  // server's real port set below, a client that let these hosts through could reach it, and the
  // count at the end would not be 0.
  for (const char* host : {"", "0.0.0.0", "::", "[::]"}) {
    TSocketClient client;
    std::vector<int32_t> errors;
    client.OnError = [&](TBaseSocket*, int32_t& code) { errors.push_back(code); };
    client.SetRemoteHost(host);
    client.SetRemotePort(std::to_string(server_.Port()));
    client.Activate();
    EXPECT_TRUE(client.Active()) << host;  // open, not connected
    EXPECT_FALSE(client.Connected()) << host;
    EXPECT_EQ(errors, std::vector<int32_t>{EADDRNOTAVAIL}) << host;
  }
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST(SocketIpv6, LiteralWithOrWithoutBracketsIsConnectedTo) {
  if (!LoopbackServer::Ipv6LoopbackAvailable()) GTEST_SKIP() << "no ::1 on this machine";
  LoopbackServer server{LoopbackServer::OnIpv6Loopback{}};
  for (const char* host : {"::1", "[::1]"}) {
    server.Play(Script().NoRequestRead().Send("hello\r\n").WaitForClientClose(30000));
    TSocketClient client;
    std::vector<std::string> events;
    std::vector<int32_t> errors;
    client.OnCreateHandle = [&](TBaseSocket*) { events.push_back("create"); };
    client.OnConnect = [&](TBaseSocket*) { events.push_back("connect"); };
    client.OnError = [&](TBaseSocket*, int32_t& code) { errors.push_back(code); };
    client.SetRemoteHost(host);
    client.SetRemotePort(std::to_string(server.Port()));
    client.Activate();
    ASSERT_TRUE(client.Connected()) << host;
    EXPECT_EQ(events, (std::vector<std::string>{"create", "connect"})) << host;
    EXPECT_EQ(client.ReceiveLine("\r\n"), "hello") << host;
    EXPECT_EQ(client.SendText("hi"), 2) << host;
    EXPECT_TRUE(errors.empty()) << host;
    EXPECT_EQ(client.FFamily, 2) << host;  // the code stays; only the handle is IPv6
    // Closing lets the server's WaitForClientClose finish, so it can play the script of the next
    // host.
    client.Deactivate();
  }
  EXPECT_TRUE(server.WaitForFinished(2, 30000));
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

TEST_F(SocketTest, NameThatDoesNotResolveIsNotConnectedTo) {
  client_.SetRemoteHost("no-such-host.invalid");
  // The port is a live one, so only the name can make this fail. The handle is still created, but
  // no connect event follows.
  client_.SetRemotePort(std::to_string(server_.Port()));
  client_.Activate();
  EXPECT_TRUE(client_.Active());  // open, not connected
  EXPECT_FALSE(client_.Connected());
  EXPECT_EQ(errors_, std::vector<int32_t>{kHostNotFound});
  EXPECT_EQ(events_, std::vector<std::string>{"create"});
}

// A port that is neither a known service nor a number throws out of Activate, whereas an
// unresolved host is reported through OnError.
TEST(SocketAddress, BadPortLeavesActivateAsAnException) {
  TSocketClient c;
  c.SetRemoteHost("127.0.0.1");
  c.SetRemotePort("not-a-port");
  EXPECT_THROW(c.Activate(), EConvertError);
}

TEST(SocketProperties, WritesWhileLoadingOnlyRecord) {
  TSocketClient c;
  int created = 0;
  c.OnCreateHandle = [&](TBaseSocket*) { ++created; };
  c.BeginLoading();
  c.SetActive(true);
  EXPECT_EQ(created, 0);
  c.SetBlockMode(bmNonBlocking);
  EXPECT_EQ(c.BlockMode(), bmNonBlocking);
  c.SetBlockMode(bmBlocking);
  c.SetRemoteHost("127.0.0.1");
  // Nothing needs to listen on this port: the test looks only at whether the handle was opened,
  // and Active stays true even if connecting fails.
  c.SetRemotePort("1");
  c.EndLoading();  // the recorded Active opens it now
  EXPECT_EQ(created, 1);
  EXPECT_TRUE(c.Active());
  EXPECT_EQ(c.FFamily, 2);
  EXPECT_EQ(c.FKind, 0);
}

TEST(SocketSupport, StartAndStop) {
  StartSocketSupport();
  EXPECT_TRUE(SocketSupportStarted());
  StopSocketSupport();
  try {
    // One start allows one stop. The second has nothing left to undo and must throw.
    StopSocketSupport();
    ADD_FAILURE() << "stopping twice must fail";
  } catch (const ESocketError& e) {
    EXPECT_STREQ(e.what(), "WSACleanup");
  }
}

}  // namespace
}  // namespace pixreel

// The record of one response: what its head says, read once, and how its
// body ended, the same with a sink as without one.
#include "engine/http/response.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/string_list.h"
#include "engine/http/visitor.h"
#include "support/code_page_guard.h"
#include "support/loopback_server.h"
#include "support/ports.h"

namespace pixreel {
namespace {

using test::HttpOk;
using test::HttpResponse;
using test::LoopbackServer;
using test::Script;

// Builds the record from text alone, with no connection. The code is the three characters at index
// 9, so "HTTP/1.1 206 Partial Content" gives 206; an empty status line gives -1. A non-empty line
// must have digits there, or std::stoi throws.
TResponse HeadOf(const std::string& StatusLine, const std::vector<std::string>& Lines) {
  TStringList headers(':');
  for (const std::string& line : Lines) headers.Add(line);
  return ResponseHead(StatusLine.empty() ? -1 : std::stoi(StatusLine.substr(9, 3)), StatusLine, headers);
}

TEST(ResponseHead, ReadsEachHeaderOnce) {
  // The odd spacing, letter case and parameter are deliberate: Location must come out trimmed,
  // "GZip" must keep its spelling yet still count as gzip, and the content type must stop before
  // the semicolon.
  const TResponse r = HeadOf(
      "HTTP/1.1 206 Partial Content",
      {"Location:  /next ", "Content-Encoding: GZip", "Content-Range: bytes 5-9/10", "Retry-After: 7",
       "Content-Type: image/png; q=1", "Content-Length: 5", "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT"});
  EXPECT_EQ(r.StatusCode, 206);
  EXPECT_EQ(r.StatusLine, "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(r.Location, "/next");
  EXPECT_EQ(r.ContentEncoding, "GZip");
  EXPECT_TRUE(r.Gzip);
  EXPECT_TRUE(r.Coded);
  EXPECT_FALSE(r.Chunked);
  EXPECT_TRUE(r.RangesOffered);  // a 206 offers them without Accept-Ranges
  EXPECT_EQ(r.RangeStart, 5);
  EXPECT_EQ(r.RangeTotal, 10);
  // A plain number is a delay in seconds from now, so the clock value passed in, here 0, does not
  // matter.
  EXPECT_EQ(r.RetryDelay(0), 7.0);
  EXPECT_EQ(r.ContentType, "image/png");
  EXPECT_EQ(r.ContentLength, 5);
  // The same moment as the header's date, in seconds since 1970 UTC.
  EXPECT_EQ(r.LastModified, std::time_t{784111777});
  EXPECT_EQ(r.Body, TBodyEnd::Complete);
  // A missing date and one that cannot be parsed both leave the field without a value, rather than
  // with time 0.
  EXPECT_FALSE(HeadOf("HTTP/1.1 200 OK", {}).LastModified);
  EXPECT_FALSE(HeadOf("HTTP/1.1 200 OK", {"Last-Modified: yesterday"}).LastModified);
}

TEST(ResponseHead, CodingsRangesAndLengths) {
  struct Case {
    std::vector<std::string> lines;
    bool gzip, coded, chunked, ranges;
    int64_t length;
  };
  // A length of -1 stands for "not known": no header, a negative one, or one overruled by
  // chunking. "identity" is no coding at all, while "br" is a coding but not gzip, which is why
  // gzip and coded are separate flags.
  const Case cases[] = {
      {{}, false, false, false, false, -1},
      {{"Content-Encoding: identity", "Content-Length: 3"}, false, false, false, false, 3},
      {{"Content-Encoding: br"}, false, true, false, false, -1},
      {{"Accept-Ranges: Bytes"}, false, false, false, true, -1},
      {{"Accept-Ranges: none"}, false, false, false, false, -1},
      // A chunked body (in any letter case) ends with its last chunk,
      // whatever a length says.
      {{"Transfer-Encoding: Chunked", "Content-Length: 9"}, false, false, true, false, -1},
      {{"Content-Length: -1"}, false, false, false, false, -1},
  };
  for (const Case& c : cases) {
    const TResponse r = HeadOf("HTTP/1.1 200 OK", c.lines);
    const std::string what = c.lines.empty() ? "(none)" : c.lines[0];
    EXPECT_EQ(r.Gzip, c.gzip) << what;
    EXPECT_EQ(r.Coded, c.coded) << what;
    EXPECT_EQ(r.Chunked, c.chunked) << what;
    EXPECT_EQ(r.RangesOffered, c.ranges) << what;
    EXPECT_EQ(r.ContentLength, c.length) << what;
  }
}

TEST(ResponseHead, RetryAfterAsADateIsTakenAgainstTheClock) {
  // The date is 100 seconds after the epoch. At clock 60 that leaves 100 - 60 = 40; at clock 200
  // it has passed, and the delay is 0 instead of -100. Text that is neither a number nor a date
  // gives no delay, just as a missing header does.
  const TResponse r = HeadOf("HTTP/1.1 503 Busy", {"Retry-After: Thu, 01 Jan 1970 00:01:40 GMT"});
  EXPECT_EQ(r.RetryDelay(60), 40.0);
  EXPECT_EQ(r.RetryDelay(200), 0.0);
  EXPECT_FALSE(HeadOf("HTTP/1.1 503 Busy", {"Retry-After: soon"}).RetryDelay(0).has_value());
  EXPECT_FALSE(HeadOf("HTTP/1.1 503 Busy", {}).RetryDelay(0).has_value());
}

TEST(BodyEndOf, TheFirstReasonThatHoldsIsGiven) {
  struct Case {
    const char* name;
    TBodyFacts facts;
    int64_t length, bytes;
    TBodyEnd end;
  };
  TBodyFacts read;
  read.Read = true;
  auto with = [&](std::function<void(TBodyFacts&)> Set) {
    TBodyFacts f = read;
    Set(f);
    return f;
  };
  const Case cases[] = {
      {"whole by its length", read, 10, 10, TBodyEnd::Complete},
      {"no length, ended by the close", read, -1, 4, TBodyEnd::Complete},
      {"fewer bytes than announced", read, 10, 4, TBodyEnd::Short},
      {"a failed read short of the length", with([](TBodyFacts& f) { f.SocketError = true; }), 10, 4,
       TBodyEnd::Short},
      {"a failed read without a length", with([](TBodyFacts& f) { f.SocketError = true; }), -1, 4,
       TBodyEnd::SocketError},
      {"damaged and short", with([](TBodyFacts& f) { f.Damaged = true; }), 10, 4, TBodyEnd::Short},
      {"damaged", with([](TBodyFacts& f) { f.Damaged = true; }), -1, 4, TBodyEnd::DecodingError},
      {"a refused write cuts a body short", with([](TBodyFacts& f) { f.WriteFailed = true; }), 10, 4,
       TBodyEnd::WriteFailed},
      {"a bomb cut short", with([](TBodyFacts& f) { f.InflatedTooFar = true; }), 10, 4,
       TBodyEnd::InflatedTooFar},
      {"declined with a length", TBodyFacts{}, 10, 0, TBodyEnd::Short},
      {"declined without one", TBodyFacts{}, -1, 0, TBodyEnd::NotRead},
      {"a part refused", with([](TBodyFacts& f) { f.RangeRefused = true; }), 10, 0, TBodyEnd::RangeRefused},
      {"a head too large", with([](TBodyFacts& f) { f.HeadTooLarge = true; }), -1, 0, TBodyEnd::HeadTooLarge},
      {"a 101 with a length", with([](TBodyFacts& f) { f.Upgraded = true; }), 10, 0, TBodyEnd::Upgraded},
      {"a status without a body, with a length", with([](TBodyFacts& f) { f.NoBody = true; }), 350, 0,
       TBodyEnd::Complete},
      {"declined, a status without a body", with([](TBodyFacts& f) {
         f.NoBody = true;
         f.Read = false;
       }),
       350, 0, TBodyEnd::NotRead},
  };
  for (const Case& c : cases) EXPECT_EQ(BodyEndOf(c.facts, c.length, c.bytes), c.end) << c.name;
}

// Keeps what it is given; refuses Begin when told to.
class TKeptBody : public IBodySink {
 public:
  bool refuse_begin = false;
  std::string bytes;
  // Starts a body from its first byte, so whatever an earlier body left is dropped even when the
  // call then refuses.
  bool Begin() override {
    bytes.clear();
    return !refuse_begin;
  }
  // Stands in for a file that already holds the first Offset bytes: the gap is filled with 'x', so
  // bytes written next land at their true position. With Offset 5, "56789" ends up as
  // "xxxxx56789".
  bool Resume(int64_t Offset) override {
    bytes.resize(static_cast<size_t>(Offset), 'x');
    return true;
  }
  // Accepts every write, so Begin is the one place where this sink can refuse.
  bool Write(const uint8_t* Data, size_t Size) override {
    bytes.append(reinterpret_cast<const char*>(Data), Size);
    return true;
  }
};

// 40 MiB of zeros, deflated to more than one 32 KiB piece of inflate input:
// inflates far past the bound while the body is read.
std::string Bomb() {
  const std::string zeros(size_t{40} << 20, '\0');
  // compressBound gives the worst-case size for the buffer. compress2 then overwrites size with
  // the bytes really used, and the resize below cuts off the rest; without it, the body would
  // carry trailing zeros.
  uLongf size = compressBound(static_cast<uLong>(zeros.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uLong>(zeros.size()), 9),
            Z_OK);
  out.resize(size);
  return out;
}

class ResponseRecordTest : public ::testing::Test {
 protected:
  test::CodePageGuard cp_{"UTF-8"};
  LoopbackServer server_;
};

TEST_F(ResponseRecordTest, TheBodyEndIsTheSameWithASinkAndWithout) {
  const std::string bomb = Bomb();
  struct Case {
    const char* name;
    Script script;
    TBodyEnd memory;  // without a sink
    TBodyEnd sink;    // with one
    bool decline = false;
  };
  const Case cases[] = {
      {"whole", Script().Send(HttpOk("0123456789")).Close(), TBodyEnd::Complete, TBodyEnd::Complete},
      {"ended by the close", Script().Send(HttpResponse("HTTP/1.1 200 OK", {}, "abc")).Close(),
       TBodyEnd::Complete, TBodyEnd::Complete},
      {"short", Script().Send(HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 10"}, "0123")).Close(),
       TBodyEnd::Short, TBodyEnd::Short},
      {"bad chunks",
       Script().Send(HttpResponse("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, "zz\r\nab\r\n")).Close(),
       TBodyEnd::DecodingError, TBodyEnd::DecodingError},
      {"not gzip", Script().Send(HttpOk("plain text", {"Content-Encoding: gzip"})).Close(),
       TBodyEnd::DecodingError, TBodyEnd::DecodingError},
      // Kept in memory the bomb is read whole and judged once it has ended;
      // into a sink it is cut where it passes the bound.
      {"a bomb", Script().Send(HttpOk(bomb, {"Content-Encoding: gzip"})).Close(), TBodyEnd::DecodingError,
       TBodyEnd::InflatedTooFar},
      {"head too large",
       Script().Send("HTTP/1.1 200 OK\r\nX-Long: " + std::string(70 * 1024, 'a') + "\r\n\r\n").Close(),
       TBodyEnd::HeadTooLarge, TBodyEnd::HeadTooLarge},
      {"declined", Script().Send(HttpResponse("HTTP/1.1 302 Found", {"Location: /x"}, "")).Close(),
       TBodyEnd::NotRead, TBodyEnd::NotRead, true},
  };
  for (const Case& c : cases) {
    for (bool with_sink : {false, true}) {
      server_.Play(c.script);
      TVisitor visitor;
      TKeptBody sink;
      if (c.decline) visitor.OnHeaders = [](TVisitor*, bool& accept) { accept = false; };
      visitor.Reset();
      visitor.FBodySink = with_sink ? &sink : nullptr;
      visitor.Fetch(server_.Url("/r"));
      const TResponse& r = visitor.FResponse;
      const std::string what = std::string(c.name) + (with_sink ? " (sink)" : " (memory)");
      EXPECT_EQ(r.Body, with_sink ? c.sink : c.memory) << what;
      // The record and the visitor's own fields tell the same.
      EXPECT_EQ(r.StatusCode, visitor.FStatusCode) << what;
      EXPECT_EQ(r.StatusLine, visitor.FStatusLine) << what;
      EXPECT_EQ(r.ContentLength, visitor.FContentLength) << what;
      EXPECT_EQ(r.ContentType, visitor.FContentType) << what;
      EXPECT_EQ(visitor.FHasError, r.Body != TBodyEnd::Complete && r.Body != TBodyEnd::NotRead) << what;
    }
  }
}

TEST_F(ResponseRecordTest, WhatASinkRefusesIsToldAsSuch) {
  {
    server_.Play(Script().Send(HttpOk("0123456789")).Close());
    TVisitor visitor;
    TKeptBody sink;
    // The response itself is whole and valid, so WriteFailed can come only from the sink turning
    // down Begin.
    sink.refuse_begin = true;
    visitor.FBodySink = &sink;
    visitor.Fetch(server_.Url("/r"));
    EXPECT_EQ(visitor.FResponse.Body, TBodyEnd::WriteFailed);
  }
  {
    // Bytes 5 on were asked for; the server sends all of them again.
    server_.Play(
        Script()
            .Send(HttpResponse("HTTP/1.1 206 Partial", {"Content-Range: bytes 0-9/10"}, "0123456789"))
            .Close());
    // Appending a part that starts at 0 after five bytes already held would corrupt the result, so
    // the mismatch with FRangeFrom must be refused. BodyOffset then stays 0.
    TVisitor visitor;
    TKeptBody sink;
    visitor.FBodySink = &sink;
    visitor.FRangeFrom = 5;
    visitor.Fetch(server_.Url("/r"));
    EXPECT_EQ(visitor.FResponse.Body, TBodyEnd::RangeRefused);
    EXPECT_EQ(visitor.FResponse.BodyOffset, 0);
  }
  {
    server_.Play(Script()
                     .Send(HttpResponse("HTTP/1.1 206 Partial", {"Content-Range: bytes 5-9/10"}, "56789"))
                     .Close());
    // The matching case: the part starts at 5, as asked. BodyOffset tells where the received bytes
    // belong, and RangeTotal is the size of the whole resource, 10, not of the five bytes sent.
    TVisitor visitor;
    TKeptBody sink;
    visitor.FBodySink = &sink;
    visitor.FRangeFrom = 5;
    visitor.Fetch(server_.Url("/r"));
    EXPECT_EQ(visitor.FResponse.Body, TBodyEnd::Complete);
    EXPECT_EQ(visitor.FResponse.BodyOffset, 5);
    EXPECT_EQ(visitor.FResponse.RangeTotal, 10);
  }
}

TEST_F(ResponseRecordTest, NoExchangeIsNoResponseAndANewFetchForgetsTheLast) {
  server_.Play(Script().Send(HttpOk("abc", {"Location: /x", "Retry-After: 3"})).Close());
  TVisitor visitor;
  // Location and Retry-After are sent so that the second fetch has something to forget. The same
  // visitor is used again without Reset, so Fetch itself has to clear the record.
  visitor.Fetch(server_.Url("/r"));
  EXPECT_EQ(visitor.FResponse.Location, "/x");
  // Port 0 is refused before any connection is made.
  visitor.Fetch("http://127.0.0.1:0/r");
  EXPECT_EQ(visitor.FResponse.Body, TBodyEnd::NoResponse);
  // -1 marks that no status line was received, the same value HeadOf uses for an empty one.
  EXPECT_EQ(visitor.FResponse.StatusCode, -1);
  EXPECT_TRUE(visitor.FResponse.Location.empty());
  EXPECT_TRUE(visitor.FResponse.RetryAfter.empty());
}

// What befell the connection is told by the record alone, the first
// cause that holds.
TEST_F(ResponseRecordTest, TheTransportsOutcomeIsToldWithItsErrorAndTlsWords) {
  using T = TTransportFailure;
  struct Case {
    const char* name;
    std::optional<Script> script;  // none: no server is asked
    std::string url;               // empty: the server's
    T transport;
    int32_t error;  // -1: any but 0
    bool tls_words;
  };
  const Case cases[] = {
      {"answered", Script().Send(HttpOk("abc")).Close(), "", T::None, 0, false},
      {"reset before the answer", Script().Reset(), "", T::Reset, ECONNRESET, false},
      {"refused", std::nullopt, test::RefusingUrl("/r"), T::Refused, ECONNREFUSED, false},
      {"a URL refused before connecting", std::nullopt, "http://127.0.0.1:0/r", T::NoConnection, 0, false},
      {"TLS with a plain server", Script().NoRequestRead().Send(HttpOk("abc")).Close(), "https", T::Tls, -1,
       true},
      {"cut by the fetch's time-out", Script().StaySilent(10000), "", T::FetchTimedOut, -1, false},
  };
  for (const Case& c : cases) {
    if (c.script) server_.Play(*c.script);
    TVisitor visitor;
    visitor.FMaxTimeMs = 500;
    std::string url = c.url.empty() ? server_.Url("/r") : c.url;
    if (c.url == "https") url = "https" + server_.Url("/r").substr(4);
    visitor.Fetch(url);
    const TResponse& r = visitor.FResponse;
    EXPECT_EQ(r.Transport, c.transport) << c.name;
    EXPECT_EQ(r.TimedOut(), c.transport == T::FetchTimedOut) << c.name;
    if (c.error < 0)
      EXPECT_TRUE(r.SocketFailed()) << c.name;
    else
      EXPECT_EQ(r.SocketError, c.error) << c.name;
    EXPECT_EQ(!r.TlsFailure.empty(), c.tls_words) << c.name << ": " << r.TlsFailure;
  }
}

// The socket keeps its last TLS words until it connects again: a URL
// refused before any connection is not told as that failure.
TEST_F(ResponseRecordTest, AUrlRefusedAfterATlsFailureIsNoTlsFailure) {
  server_.Play(Script().NoRequestRead().Send(HttpOk("abc")).Close());
  TVisitor visitor;
  visitor.Fetch("https" + server_.Url("/r").substr(4));
  ASSERT_EQ(visitor.FResponse.Transport, TTransportFailure::Tls);
  visitor.Fetch("http://127.0.0.1:0/r");
  EXPECT_EQ(visitor.FResponse.Transport, TTransportFailure::NoConnection);
  EXPECT_TRUE(visitor.FResponse.TlsFailure.empty()) << visitor.FResponse.TlsFailure;
}

TEST(ResponseHead, StatusPredicates) {
  struct Case {
    const char* line;
    bool has, successful, starts_body, partial, range_not_satisfiable, overloaded;
  };
  const Case cases[] = {
      {"", false, false, false, false, false, false},
      {"HTTP/1.1 200 OK", true, true, true, false, false, false},
      {"HTTP/1.1 204 No Content", true, true, false, false, false, false},
      {"HTTP/1.1 206 Partial Content", true, true, true, true, false, false},
      {"HTTP/1.1 301 Moved", true, false, false, false, false, false},
      {"HTTP/1.1 416 Range Not Satisfiable", true, false, false, false, true, false},
      {"HTTP/1.1 429 Too Many Requests", true, false, false, false, false, true},
      {"HTTP/1.1 503 Service Unavailable", true, false, false, false, false, true},
      {"HTTP/1.1 500 Internal Server Error", true, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    const TResponse r = HeadOf(c.line, {});
    EXPECT_EQ(r.HasStatus(), c.has) << c.line;
    EXPECT_EQ(r.Successful(), c.successful) << c.line;
    EXPECT_EQ(r.StartsBody(), c.starts_body) << c.line;
    EXPECT_EQ(r.Partial(), c.partial) << c.line;
    EXPECT_EQ(r.RangeNotSatisfiable(), c.range_not_satisfiable) << c.line;
    EXPECT_EQ(r.Overloaded(), c.overloaded) << c.line;
  }
}

}  // namespace
}  // namespace pixreel

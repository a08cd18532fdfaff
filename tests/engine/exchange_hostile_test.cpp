// Servers that send damaged bodies or heads without end.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/http/head_reader.h"
#include "engine/http/visitor.h"
#include "support/code_page_guard.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/test_data.h"

namespace pixreel {
namespace {

using test::HttpOk;
using test::HttpResponse;
using test::LogCapture;
using test::LoopbackServer;
using test::Script;

std::string PageText(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i * 7919 % 100003) + " of the page\n";
  s.resize(n);
  return s;
}

size_t CountContaining(const std::vector<std::string>& lines, const std::string& fragment) {
  size_t n = 0;
  for (const auto& l : lines) n += l.find(fragment) != std::string::npos;
  return n;
}

class ExchangeHostileTest : public ::testing::Test {
 protected:
  test::CodePageGuard cp_{"UTF-8"};
  LoopbackServer server_;
};

// A body that a decoder could not bring to its clean end is an error; the
// bytes it could decode stay in FBody.
TEST_F(ExchangeHostileTest, DamagedBodyIsADecodingError) {
  const std::string text = PageText(102400);
  const std::string gz = test::Gzip(text);
  std::string corrupt = gz;
  for (size_t i = gz.size() / 2; i < gz.size() / 2 + 64; ++i) corrupt[i] = static_cast<char>(~corrupt[i]);
  const std::string gzip = "Content-Encoding: gzip";
  const std::string chunked = "Transfer-Encoding: chunked";
  auto length = [](const std::string& body) { return "Content-Length: " + std::to_string(body.size()); };
  char hex[16];
  std::snprintf(hex, sizeof hex, "%zx", gz.size() - 16);
  const std::string chunked_gz =
      "10\r\n" + gz.substr(0, 16) + "\r\n" + hex + "\r\n" + gz.substr(16) + "\r\n0\r\n\r\n";

  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::string body;
    bool damaged;  // " ] Decoding Error." and Error=True
    enum { kExact, kPart, kShorter } kind;
    std::string decoded;  // FBody, or a text it is a non-empty start of (kPart) or shorter than
  };
  const Case cases[] = {
      {"gzip_whole", {gzip, length(gz)}, gz, false, Case::kExact, text},
      {"gzip_then_other_bytes", {gzip}, gz + "tail", false, Case::kExact, text},  // the first member counts
      {"gzip_empty", {gzip, "Content-Length: 0"}, "", false, Case::kExact, ""},
      {"gzip_cut_in_half", {gzip}, gz.substr(0, gz.size() / 2), true, Case::kPart, text},
      {"gzip_corrupt", {gzip, length(corrupt)}, corrupt, true, Case::kShorter, text},
      {"not_gzip_at_all", {gzip}, "<html>plain</html>", true, Case::kExact, ""},
      {"chunked_whole",
       {chunked},
       "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
       false,
       Case::kExact,
       "hello world"},
      {"chunked_empty", {chunked}, "", false, Case::kExact, ""},
      {"chunked_without_last_chunk",
       {chunked},
       "5\r\nhello\r\n6\r\n world\r\n",
       true,
       Case::kExact,
       "hello world"},
      {"chunked_cut_in_a_chunk", {chunked}, "5\r\nhello\r\n6\r\n wo", true, Case::kExact, "hello wo"},
      {"chunked_bad_size_line",
       {chunked},
       "5\r\nhello\r\nzz\r\n world\r\n0\r\n\r\n",
       true,
       Case::kExact,
       "hello"},
      {"chunked_gzip_whole", {chunked, gzip}, chunked_gz, false, Case::kExact, text},
      {"chunked_in_capitals",
       {"Transfer-Encoding: CHUNKED"},
       "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
       false,
       Case::kExact,
       "hello world"},
      // The chunks tell where the body ends, not the length.
      {"chunked_with_a_longer_length",
       {chunked, "Content-Length: 100"},
       "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
       false,
       Case::kExact,
       "hello world"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Play(Script().Send(HttpResponse("HTTP/1.1 200 OK", c.headers, c.body)).Close());
    TVisitor visitor;
    LogCapture log(visitor);
    visitor.Reset();
    visitor.Get(server_.Url("/damaged"));
    const auto lines = log.Lines();
    EXPECT_EQ(CountContaining(lines, " ] Decoding Error."), c.damaged ? 1u : 0u);
    EXPECT_EQ(visitor.FHasError, c.damaged);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.damaged ? "\r\n[Info] OK. Error=True\r\n" : "\r\n[Info] OK. Error=False\r\n");
    const std::string got = visitor.FBody->ToString();
    if (c.kind == Case::kExact) {
      EXPECT_EQ(got, c.decoded);
    } else {
      EXPECT_LT(got.size(), c.decoded.size());
      if (c.kind == Case::kPart) {
        EXPECT_FALSE(got.empty());
        EXPECT_EQ(c.decoded.compare(0, got.size(), got), 0);
      }
    }
    EXPECT_EQ(visitor.FRawBody->ToString(), c.body);
  }
}

long PeakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Header lines of `size` bytes each (at least 4), CR LF included, the last
// one longer, that fill exactly `total` bytes.
std::string FillerLines(size_t total, size_t size) {
  std::string out;
  while (total - out.size() >= 2 * size) out += "a:" + std::string(size - 4, 'b') + "\r\n";
  out += "a:" + std::string(total - out.size() - 4, 'b') + "\r\n";
  return out;
}

// A head past its bounds (64 KiB a line, 1 MiB in all, counting every byte)
// ends the exchange as a socket error with no body read; a head just within
// them is read as usual. Each stream runs a few MB past its bound.
TEST_F(ExchangeHostileTest, HeadPastItsBoundsIsASocketError) {
  constexpr size_t kLine = 64 * 1024, kHead = 1024 * 1024, kPast = 3 * 1024 * 1024;
  const std::string status = "HTTP/1.1 200 OK\r\n";
  const std::string length = "Content-Length: 2\r\n";
  // Status line, length line, filler and the empty line make exactly 1 MiB.
  const std::string full_head_filler = FillerLines(kHead - status.size() - length.size() - 2, 1000);

  struct Case {
    const char* name;
    std::string response;
    bool usable;
  };
  const Case cases[] = {
      {"endless_status_line", "HTTP/1.1 200 " + std::string(kPast, 'a'), false},
      {"endless_header_line", status + length + "X: " + std::string(kPast, 'a'), false},
      {"endless_zero_bytes_status", std::string(kPast, '\0'), false},
      {"endless_zero_bytes_header", status + length + std::string(kPast, '\0'), false},
      {"short_lines_past_1_mib", status + length + FillerLines(kHead, 5) + "\r\nok", false},
      {"line_one_byte_past", status + length + "X: " + std::string(kLine - 4, 'a') + "\r\n\r\nok", false},
      {"head_one_byte_past", status + length + "X" + full_head_filler + "\r\nok", false},
      {"line_at_its_bound", status + length + "X: " + std::string(kLine - 5, 'a') + "\r\n\r\nok", true},
      {"head_at_its_bound", status + length + full_head_filler + "\r\nok", true},
  };
  const long rss_before = PeakRssKiB();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Play(Script().Send(c.response).Close());
    TVisitor visitor;
    LogCapture log(visitor);
    visitor.Reset();
    visitor.Get(server_.Url("/head"));
    const auto lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(CountContaining(lines, " ] Socket Error."), c.usable ? 0u : 1u);
    EXPECT_EQ(visitor.FHasError, !c.usable);
    EXPECT_EQ(lines.back(), c.usable ? "\r\n[Info] OK. Error=False\r\n" : "\r\n[Info] OK. Error=True\r\n");
    EXPECT_EQ(visitor.FBody->ToString(), c.usable ? "ok" : "");
    EXPECT_EQ(visitor.FContentLength, c.usable ? 2 : -1);
    if (!c.usable) {
      EXPECT_EQ(visitor.FHeaders->Count(), 0u);
      EXPECT_EQ(visitor.FRawBody->Size(), 0);
    }
  }
  // Generous: a few MB per stream would pass unbounded too, but not the
  // gigabytes an endless head used to take.
  EXPECT_LT(PeakRssKiB() - rss_before, 256 * 1024);
}

// Interim answers (1xx) before the answer are read and dropped: their
// lines set nothing (no cookie, length or type), and the answer after them
// is the response, its connection kept where it allows it. Their bytes and
// their number count against the head's bounds; a 101 that nothing asked
// for fails the exchange. Each row with a connection closed and kept.
TEST_F(ExchangeHostileTest, InterimHeadsAreSkippedWithinTheHeadsBounds) {
  const std::string early = HttpResponse(
      "HTTP/1.1 103 Early Hints",
      {"Link: </s.css>; rel=preload", "Set-Cookie: early=1", "Content-Length: 99", "Content-Type: text/css"},
      "");
  const std::string go_on = HttpResponse("HTTP/1.1 100 Continue", {}, "");
  const std::string processing = HttpResponse("HTTP/1.1 102 Processing", {}, "");
  const std::string answer = HttpOk("final", {"Content-Type: image/png"});
  const std::string upgrade =
      HttpResponse("HTTP/1.1 101 Switching Protocols", {"Upgrade: websocket", "Connection: Upgrade"}, "");
  auto times = [](const std::string& head, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += head;
    return out;
  };
  // Two interim heads of 600 KiB each: either alone is within 1 MiB.
  const std::string large_early =
      "HTTP/1.1 103 Early Hints\r\n" + FillerLines(size_t{600} * 1024, 1000) + "\r\n";

  enum class End { Answer, TooLarge, Upgraded };
  struct Case {
    const char* name;
    std::string response;
    End end;
  };
  const Case cases[] = {
      {"100", go_on + answer, End::Answer},
      {"102", processing + answer, End::Answer},
      {"103 with header lines", early + answer, End::Answer},
      {"several in a row", go_on + processing + early + early + answer, End::Answer},
      {"as many as the bound", times(early, THeadReader::kMaxInterim) + answer, End::Answer},
      {"one past the bound", times(early, THeadReader::kMaxInterim + 1) + answer, End::TooLarge},
      {"past the size bound together", large_early + large_early + answer, End::TooLarge},
      {"101 not asked for", upgrade + "\x81\x05hello", End::Upgraded},
      {"101 after a 100", go_on + upgrade + "\x81\x05hello", End::Upgraded},
  };
  for (const Case& c : cases) {
    for (bool keep : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (keep ? ", kept" : ", closed"));
      LoopbackServer server;
      server.Play(keep
                      ? Script().Send(c.response).ReadRequest().Send(HttpOk("next")).WaitForClientClose(10000)
                      : Script().Send(c.response).Close());
      TVisitor visitor;
      visitor.FKeepAlive = keep;
      LogCapture log(visitor);
      visitor.Reset();
      visitor.Get(server.Url("/interim"));
      const auto lines = log.Lines();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(visitor.CookiesFor(server.Url("/")), "");
      if (c.end == End::Answer) {
        EXPECT_EQ(visitor.FStatusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(visitor.FStatusCode, 200);
        EXPECT_EQ(visitor.FHeaders->Text(), "Content-Length: 5\r\nContent-Type: image/png\r\n");
        EXPECT_EQ(visitor.FContentLength, 5);
        EXPECT_EQ(visitor.FContentType, "image/png");
        EXPECT_EQ(visitor.FBody->ToString(), "final");
        EXPECT_FALSE(visitor.FHasError) << log.Joined();
        EXPECT_EQ(visitor.FResponse.Body, TBodyEnd::Complete);
        EXPECT_EQ(lines.back(), "\r\n[Info] OK. Error=False\r\n");
        EXPECT_EQ(visitor.KeepsConnection(), keep);
        if (keep) {
          visitor.Reset();
          EXPECT_EQ(visitor.Get(server.Url("/next")), "next");
          ASSERT_EQ(server.Connections().size(), 1u);
          EXPECT_EQ(server.Connections()[0].requests.size(), 2u);
        }
      } else {
        EXPECT_TRUE(visitor.FHasError);
        EXPECT_EQ(visitor.FHeaders->Count(), 0u);
        EXPECT_EQ(visitor.FContentLength, -1);
        EXPECT_EQ(visitor.FBody->Size(), 0);
        EXPECT_EQ(visitor.FResponse.BodyBytes, 0);
        EXPECT_FALSE(visitor.KeepsConnection());
        EXPECT_EQ(lines.back(), "\r\n[Info] OK. Error=True\r\n");
        if (c.end == End::TooLarge) {
          EXPECT_EQ(visitor.FResponse.Body, TBodyEnd::HeadTooLarge);
          EXPECT_EQ(CountContaining(lines, " ] Socket Error."), 1u);
        } else {
          EXPECT_EQ(visitor.FStatusCode, 101);
          EXPECT_EQ(visitor.FResponse.Body, TBodyEnd::Upgraded);
          EXPECT_EQ(CountContaining(lines, " ] Protocol Error."), 1u);
        }
      }
    }
  }
}

// A 204 or a 304 ends at its head, whatever its header lines say: no body
// is read nor awaited (the server sends none and keeps the connection
// open), it is not short, and the connection serves the next request.
TEST_F(ExchangeHostileTest, BodilessStatusesEndAtTheirHead) {
  const std::string cases[] = {
      HttpResponse("HTTP/1.1 204 No Content", {"Content-Length: 350"}, ""),
      HttpResponse("HTTP/1.1 304 Not Modified", {"Content-Length: 350", "Content-Type: image/png"}, ""),
      HttpResponse("HTTP/1.1 304 Not Modified", {"Transfer-Encoding: chunked"}, ""),
  };
  for (const std::string& head : cases) {
    for (bool keep : {false, true}) {
      SCOPED_TRACE(head.substr(0, head.find('\r')) + (keep ? ", kept" : ", closed"));
      LoopbackServer server;
      server.Play(keep ? Script().Send(head).ReadRequest().Send(HttpOk("next")).WaitForClientClose(10000)
                       : Script().Send(head).StaySilent(10000));
      TVisitor visitor;
      visitor.FKeepAlive = keep;
      LogCapture log(visitor);
      visitor.Reset();
      visitor.Get(server.Url("/none"));
      const auto lines = log.Lines();
      ASSERT_FALSE(lines.empty());
      EXPECT_FALSE(visitor.FHasError) << log.Joined();
      EXPECT_EQ(visitor.FResponse.Body, TBodyEnd::Complete);
      EXPECT_EQ(visitor.FBody->Size(), 0);
      EXPECT_EQ(CountContaining(lines, " ] Content-Length Error."), 0u);
      EXPECT_EQ(lines.back(), "\r\n[Info] OK. Error=False\r\n");
      EXPECT_EQ(visitor.KeepsConnection(), keep);
      if (keep) {
        visitor.Reset();
        EXPECT_EQ(visitor.Get(server.Url("/next")), "next");
        ASSERT_EQ(server.Connections().size(), 1u);
        EXPECT_EQ(server.Connections()[0].requests.size(), 2u);
      }
    }
  }
}

}  // namespace
}  // namespace pixreel

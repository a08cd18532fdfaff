// Servers that send damaged bodies or heads without end.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/http/visitor.h"
#include "support/code_page_guard.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/test_data.h"

namespace pixreel {
namespace {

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

}  // namespace
}  // namespace pixreel

// Servers that send damaged bodies or heads without end.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/visitor.h"
#include "support/code_page_guard.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"

namespace pixreel {
namespace {

using test::HttpResponse;
using test::LogCapture;
using test::LoopbackServer;
using test::Script;

std::string GzipOf(const std::string& data) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int r = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (r != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  return out;
}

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
  const std::string gz = GzipOf(text);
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
      {"chunked_whole", {chunked}, "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", false, Case::kExact, "hello world"},
      {"chunked_empty", {chunked}, "", false, Case::kExact, ""},
      {"chunked_without_last_chunk", {chunked}, "5\r\nhello\r\n6\r\n world\r\n", true, Case::kExact,
       "hello world"},
      {"chunked_cut_in_a_chunk", {chunked}, "5\r\nhello\r\n6\r\n wo", true, Case::kExact, "hello wo"},
      {"chunked_bad_size_line", {chunked}, "5\r\nhello\r\nzz\r\n world\r\n0\r\n\r\n", true, Case::kExact,
       "hello"},
      {"chunked_gzip_whole", {chunked, gzip}, chunked_gz, false, Case::kExact, text},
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

}  // namespace
}  // namespace pixreel

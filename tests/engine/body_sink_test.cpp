// A visitor that writes its body into a sink as it arrives: the same body,
// flags and log lines as one that keeps it, at flat memory.
#include "engine/http/body_sink.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/http/visitor.h"
#include "support/code_page_guard.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/test_data.h"

namespace pixreel {
namespace {

using test::Chunked;
using test::HttpResponse;
using test::LogCapture;
using test::LoopbackServer;
using test::Script;

// Text with a little noise in it, so that it compresses, but not to nothing.
std::string Page(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < n) s += "row " + std::to_string(gen() % 100000) + " of the gallery\n";
  s.resize(n);
  return s;
}

std::string Length(const std::string& body) { return "Content-Length: " + std::to_string(body.size()); }

// Keeps or only counts what it is given, checks it against a repeated
// pattern when given one, and refuses a write past `refuse_after` bytes
// and an announced length past `longest`.
class TTestSink : public IBodySink {
 public:
  bool Begin() override {
    ++begins;
    ends = 0;
    bytes.clear();
    count = 0;
    return begin_ok;
  }
  bool Announced(int64_t Length) override {
    EXPECT_EQ(count, 0u) << "a length after a write";
    return Length <= longest;
  }
  std::span<uint8_t> Room(size_t Want) override {
    if (!offers_room) return {};
    EXPECT_GT(Want, 0u);
    room.resize(100000);
    return room;
  }
  bool Write(const uint8_t* Data, size_t Size) override {
    EXPECT_GT(Size, 0u);
    EXPECT_EQ(ends, 0) << "a write after End";
    if (!room.empty() && Data == room.data()) ++in_room;
    if (count + Size > refuse_after) return false;
    if (keep) bytes.append(reinterpret_cast<const char*>(Data), Size);
    if (!pattern.empty()) {
      if (expected.empty())
        while (expected.size() < size_t{2} * 65536 + pattern.size()) expected += pattern;
      if (Size > size_t{2} * 65536 || std::memcmp(Data, expected.data() + count % pattern.size(), Size) != 0)
        pattern_ok = false;
    }
    count += Size;
    return true;
  }

  bool Sated() const override { return sated; }

  bool keep = true;
  bool begin_ok = true;
  bool sated = false;  // a refusal is the end it wanted
  uint64_t refuse_after = UINT64_MAX;
  int64_t longest = INT64_MAX;
  std::string pattern;
  bool offers_room = false;
  void End() override { ++ends; }

  int begins = 0;
  int ends = 0;  // since the last Begin
  uint64_t count = 0;
  std::string bytes;
  bool pattern_ok = true;
  int in_room = 0;  // writes of bytes received into the room

 private:
  std::vector<uint8_t> room;
  std::string expected;
};

// Log lines with the time of the failure lines taken out.
std::vector<std::string> Untimed(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (std::string l : lines) {
    if (l.rfind("[ ", 0) == 0 && l.size() > 22 && l.compare(21, 3, " ] ") == 0) l.replace(2, 19, "T");
    out.push_back(std::move(l));
  }
  return out;
}

long PeakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

class BodySinkTest : public ::testing::Test {
 protected:
  test::CodePageGuard cp_{"UTF-8"};
  LoopbackServer server_;

  // What one fetch left: the body (FBody, or what the sink got) and the rest.
  struct TFetch {
    std::string body;
    std::vector<std::string> log;
    bool has_error = false;
    int64_t received = 0;
    int64_t content_length = 0;
    int64_t last_progress = -1;
    int64_t raw_size = 0;
    int64_t kept_size = 0;
  };
  TFetch Fetch(const Script& script, TTestSink* sink) {
    server_.Play(script);
    TVisitor visitor;
    LogCapture log(visitor);
    TFetch f;
    visitor.OnProgress = [&f](TVisitor*, int64_t received, int64_t) { f.last_progress = received; };
    visitor.Reset();
    visitor.FBodySink = sink;
    visitor.Fetch(server_.Url("/body"));
    f.body = sink ? sink->bytes : visitor.FBody->ToString();
    f.log = Untimed(log.Lines());
    f.has_error = visitor.FHasError;
    f.received = visitor.FResponse.BodyBytes;
    f.content_length = visitor.FContentLength;
    f.raw_size = visitor.FRawBody->Size();
    f.kept_size = visitor.FBody->Size();
    return f;
  }
};

// Each response fetched twice, kept and into a sink: the sink gets what FBody
// would hold, and the log, the flags and the counters are the same.
TEST_F(BodySinkTest, SinkGetsWhatTheVisitorWouldKeep) {
  const std::string big = Page(5 << 20, 1);
  const std::string gz_big = test::Gzip(big);
  const std::string text = Page(102400, 2);
  const std::string gz = test::Gzip(text);
  std::string corrupt = gz;
  for (size_t i = gz.size() / 2; i < gz.size() / 2 + 64; ++i) corrupt[i] = static_cast<char>(~corrupt[i]);
  const std::string gzip = "Content-Encoding: gzip";
  const std::string chunked = "Transfer-Encoding: chunked";
  const std::string ok = "HTTP/1.1 200 OK";

  struct TCase {
    const char* name;
    Script script;
    bool same_body = true;  // false: a socket failure left FBody empty, not the sink
  };
  auto send = [&](const std::vector<std::string>& headers, const std::string& body) {
    return Script().Send(HttpResponse(ok, headers, body)).Close();
  };
  const TCase cases[] = {
      {"plain_5_mib", send({Length(big)}, big)},
      {"plain_5_mib_without_length", send({}, big)},
      {"plain_5_mib_in_pieces", Script().SendInPieces(HttpResponse(ok, {Length(big)}, big), 100000).Close()},
      {"chunked_5_mib", send({chunked}, Chunked(big, 100003))},
      {"gzip_5_mib", send({gzip, Length(gz_big)}, gz_big)},
      {"chunked_gzip_5_mib", send({chunked, gzip}, Chunked(gz_big, 7001))},
      {"gzip_then_other_bytes", send({gzip}, gz + "tail")},
      {"gzip_empty", send({gzip, "Content-Length: 0"}, "")},
      {"gzip_cut_in_half", send({gzip}, gz.substr(0, gz.size() / 2))},
      {"gzip_corrupt", send({gzip, Length(corrupt)}, corrupt)},
      {"not_gzip_at_all", send({gzip}, "<html>plain</html>")},
      {"chunked_empty", send({chunked}, "")},
      {"chunked_without_last_chunk", send({chunked}, "5\r\nhello\r\n6\r\n world\r\n")},
      {"chunked_cut_in_a_chunk", send({chunked}, "5\r\nhello\r\n6\r\n wo")},
      {"chunked_bad_size_line", send({chunked}, "5\r\nhello\r\nzz\r\n world\r\n0\r\n\r\n")},
      {"short_body", send({"Content-Length: 10"}, "012345")},
      {"reset_inside_length",
       Script().Send(HttpResponse(ok, {"Content-Length: 100"}, "partial")).Pause(100).Reset(), false},
      {"reset_inside_chunk", Script().Send(HttpResponse(ok, {chunked}, "5\r\nhel")).Pause(100).Reset(),
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TFetch kept = Fetch(c.script, nullptr);
    TTestSink sink;
    const TFetch sunk = Fetch(c.script, &sink);
    EXPECT_EQ(sink.begins, 1);
    EXPECT_EQ(sink.ends, 1);
    if (c.same_body) {
      EXPECT_EQ(sunk.body.size(), kept.body.size());
      EXPECT_EQ(sunk.body, kept.body);
    }
    EXPECT_EQ(sunk.log, kept.log);
    EXPECT_EQ(sunk.has_error, kept.has_error);
    EXPECT_EQ(sunk.received, kept.received);
    EXPECT_EQ(sunk.content_length, kept.content_length);
    EXPECT_EQ(sunk.last_progress, kept.last_progress);
    EXPECT_EQ(sunk.raw_size, 0);
    EXPECT_EQ(sunk.kept_size, 0);
  }
  // The big rows are whole and clean, not only alike.
  TTestSink sink;
  for (const Script& s : {cases[3].script, cases[5].script}) {
    const TFetch f = Fetch(s, &sink);
    EXPECT_FALSE(f.has_error);
    EXPECT_EQ(f.body, big);
  }
}

// A sink that offers room gets a body that needs no decoding received
// there, and a coded one (chunked, gzip) through the decoders as before:
// the same bytes either way.
TEST_F(BodySinkTest, BodyWithoutCodingIsReceivedIntoTheSinksRoom) {
  const std::string big = Page(5 << 20, 3);
  const std::string gz_big = test::Gzip(big);
  const std::string ok = "HTTP/1.1 200 OK";
  struct TCase {
    const char* name;
    Script script;
    bool in_room;
  };
  const TCase cases[] = {
      {"length", Script().Send(HttpResponse(ok, {Length(big)}, big)).Close(), true},
      {"to_the_close", Script().SendInPieces(HttpResponse(ok, {}, big), 100000).Close(), true},
      {"chunked",
       Script().Send(HttpResponse(ok, {"Transfer-Encoding: chunked"}, Chunked(big, 100003))).Close(), false},
      {"gzip", Script().Send(HttpResponse(ok, {"Content-Encoding: gzip", Length(gz_big)}, gz_big)).Close(),
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTestSink sink;
    sink.offers_room = true;
    const TFetch f = Fetch(c.script, &sink);
    EXPECT_FALSE(f.has_error);
    EXPECT_EQ(f.body.size(), big.size());
    EXPECT_TRUE(f.body == big) << "the body differs";
    EXPECT_EQ(sink.in_room > 0, c.in_room) << sink.in_room;
  }
}

// A sink that refuses stops the exchange: one " ] Writing Error.", no other
// failure line for the body it cut short, nothing more read.
TEST_F(BodySinkTest, ARefusedWriteStopsTheExchange) {
  const std::string big = Page(5 << 20, 3);
  const std::string gz_big = test::Gzip(big);
  const std::string small_gz = test::Gzip(Page(20000, 4));  // inflated only once the body has ended
  const std::string ok = "HTTP/1.1 200 OK";
  struct TCase {
    const char* name;
    std::string response;
    uint64_t refuse_after;
    bool begin_ok;
    int64_t most_read;  // FResponse.BodyBytes at most
    int64_t longest = INT64_MAX;
  };
  const TCase cases[] = {
      {"plain", HttpResponse(ok, {Length(big)}, big), 1 << 20, true, (1 << 20) + 65536},
      {"chunked", HttpResponse(ok, {"Transfer-Encoding: chunked"}, Chunked(big, 9000)), 1 << 20, true,
       (1 << 20) + 2 * 65536},
      {"gzip", HttpResponse(ok, {"Content-Encoding: gzip", Length(gz_big)}, gz_big), 1 << 20, true,
       static_cast<int64_t>(gz_big.size()) - 1},
      {"gzip_tail_at_the_end", HttpResponse(ok, {"Content-Encoding: gzip"}, small_gz), 1000, true,
       static_cast<int64_t>(small_gz.size())},
      {"begin_refused", HttpResponse(ok, {Length(big)}, big), UINT64_MAX, false, 0},
      {"length_refused", HttpResponse(ok, {Length(big)}, big), UINT64_MAX, true, 0, (1 << 20)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTestSink sink;
    sink.refuse_after = c.refuse_after;
    sink.begin_ok = c.begin_ok;
    sink.longest = c.longest;
    const TFetch f = Fetch(Script().Send(c.response).Close(), &sink);
    size_t writing = 0, other = 0;
    for (const auto& l : f.log) {
      writing += l.find(" ] Writing Error.") != std::string::npos;
      other += l.find(" ] Decoding Error.") != std::string::npos ||
               l.find(" ] Content-Length Error.") != std::string::npos;
    }
    EXPECT_EQ(writing, 1u);
    EXPECT_EQ(other, 0u);
    EXPECT_TRUE(f.has_error);
    EXPECT_EQ(f.log.back(), "\r\n[Info] OK. Error=True\r\n");
    EXPECT_LE(f.received, c.most_read);
    EXPECT_LE(sink.count, c.refuse_after);
    EXPECT_EQ(sink.begins, 1);
    EXPECT_EQ(sink.ends, 1);
    if (!c.begin_ok) {
      EXPECT_EQ(sink.count, 0u);
    }
  }
}

// A sink that has all it wants of a body (a part of a longer one) stops
// the exchange where it refuses, as above, but nothing failed: no failure
// line, no error, and no more read.
TEST_F(BodySinkTest, ASinkThatHasWhatItWantsEndsTheBodyQuietly) {
  const std::string big = Page(5 << 20, 5);
  const std::string ok = "HTTP/1.1 200 OK";
  for (const std::string& response : {HttpResponse(ok, {Length(big)}, big),
                                      HttpResponse(ok, {"Transfer-Encoding: chunked"}, Chunked(big, 9000))}) {
    TTestSink sink;
    sink.refuse_after = 1 << 20;
    sink.sated = true;
    const TFetch f = Fetch(Script().Send(response).Close(), &sink);
    for (const auto& l : f.log) EXPECT_EQ(l.find("Error."), std::string::npos) << l;
    EXPECT_FALSE(f.has_error);
    EXPECT_EQ(f.log.back(), "\r\n[Info] OK. Error=False\r\n");
    EXPECT_LE(f.received, (1 << 20) + 2 * 65536);
    EXPECT_EQ(f.body, big.substr(0, sink.count));
    EXPECT_EQ(sink.ends, 1);
  }
}

// A body without a length that does not end, into a sink that drops it:
// memory stays flat until the sink refuses, after 256 MiB. Generous bound;
// kept in memory the body would take all of them.
TEST_F(BodySinkTest, EndlessBodyIntoASinkStaysAtFlatMemory) {
  constexpr uint64_t kStop = uint64_t{256} << 20;
  TTestSink sink;
  sink.keep = false;
  sink.refuse_after = kStop;
  sink.pattern = "endless body ";
  const long rss_before = PeakRssKiB();
  const TFetch f = Fetch(Script()
                             .Send(HttpResponse("HTTP/1.1 200 OK", {}, ""))
                             .SendGenerated(uint64_t{1} << 40, sink.pattern)
                             .Close(),
                         &sink);
  EXPECT_LT(PeakRssKiB() - rss_before, 64 * 1024);
  EXPECT_TRUE(f.has_error);
  EXPECT_GT(sink.count, kStop - 65536);
  EXPECT_TRUE(sink.pattern_ok);
}

// Body counters are 64-bit: a body past 4 GiB (made as it is sent) arrives
// whole, also without a Content-Length to go by.
TEST_F(BodySinkTest, BodyPast4GiBArrivesWhole) {
  constexpr uint64_t kSize = (uint64_t{4} << 30) + 12345;
  TTestSink sink;
  sink.keep = false;
  sink.pattern = "0123456789abcdefghijklmnopqrstuvwxyz!";
  const TFetch f =
      Fetch(Script().Send(HttpResponse("HTTP/1.1 200 OK", {}, "")).SendGenerated(kSize, sink.pattern).Close(),
            &sink);
  EXPECT_FALSE(f.has_error);
  EXPECT_EQ(f.received, static_cast<int64_t>(kSize));
  EXPECT_EQ(f.last_progress, static_cast<int64_t>(kSize));
  EXPECT_EQ(sink.count, kSize);
  EXPECT_TRUE(sink.pattern_ok);
}

}  // namespace
}  // namespace pixreel

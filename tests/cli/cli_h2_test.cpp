// The run's options over HTTP/2, once each, through the program against
// the scripted h2 server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "support/files.h"
#include "support/h2_server.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace pixreel {
namespace {

using ::testing::HasSubstr;

std::vector<std::string> SavedBodies(const test::TempDir& dir) {
  std::vector<std::string> saved;
  for (auto& e : std::filesystem::directory_iterator(dir.Path())) saved.push_back(test::ReadFile(e.path()));
  std::sort(saved.begin(), saved.end());
  return saved;
}

TEST(CliH2, TheRunsOptionsKeepTheirMeaningOverHttp2) {
  test::TestPki pki;
  ASSERT_TRUE(pki.Ok()) << pki.Error();
  test::H2Server server(pki, "plain");
  test::H2Server other(pki, "plain");
  ASSERT_GT(server.Port(), 0);
  ASSERT_GT(other.Port(), 0);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string pattern;
    int status;
    std::vector<std::string> saved;
    std::string err{};   // in standard error too
    int64_t mtime = -1;  // of every file saved
  };
  const std::string two_fields = "x-mine=yes accept=- connection=-";
  const std::string referer = "referer=https://ref.example/";
  const Case cases[] = {
      {"a redirect to another origin",
       {"-L"},
       server.Url("/to?" + other.Url("/g(*)")),
       0,
       {"body of /g1", "body of /g2"}},
      {"a cookie set by the first URL goes with the second",
       {"-j", "1"},
       server.Url("/cc/(*)"),
       0,
       {"had cookie", "no cookie"}},
      {"-f saves no error page", {"-f"}, server.Url("/404/(*)"), 3, {}},
      {"-C - continues a short body with a range",
       {"-C", "-", "--retry", "1"},
       server.Url("/part/(*)"),
       0,
       {"whole of /part/1........................", "whole of /part/2........................"}},
      {"--retry tries a 503 again",
       {"--retry", "1"},
       server.Url("/503once/(*)"),
       0,
       {"body of /503once/1", "body of /503once/2"}},
      {"-H adds a line and drops one, and a connection's own is no HTTP/2 field",
       {"-H", "X-Mine: yes", "-H", "Accept:", "-H", "Connection: keep-alive"},
       server.Url("/h/x-mine,accept,connection/(*)"),
       0,
       {two_fields, two_fields}},
      {"-e sends the Referer",
       {"-e", "https://ref.example/"},
       server.Url("/h/referer/(*)"),
       0,
       {referer, referer}},
      {"--max-filesize refuses a body by its length",
       {"--max-filesize", "50"},
       server.Url("/len/(*)"),
       3,
       {},
       "file too large"},
      {"--max-filesize stops a body without a length",
       {"--max-filesize", "50"},
       server.Url("/nolen/(*)"),
       3,
       {},
       "file too large"},
      {"a gzip body stops where it inflates too far",
       {},
       server.Url("/inflate/(*)"),
       3,
       {},
       "compressed body inflates too far"},
      {"--accept-type reads the lower-case content-type",
       {"--accept-type", "image/*"},
       server.Url("/alt/(*)"),
       3,
       {"body of /alt/1"},
       "text/html where image/* was expected"},
      // Sun, 06 Nov 1994 08:49:37 GMT.
      {"-R takes the time of last-modified",
       {"-R"},
       server.Url("/dated/(*)"),
       0,
       {"body of /dated/1", "body of /dated/2"},
       "",
       784111777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir out;
    std::vector<std::string> args = {"--http2", "--log", "--count", "2", "--dir", out.Str()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.pattern);
    const test::Outcome o = test::RunCli(args, out.Str(), nullptr, {"PIXREEL_CA_FILE=" + pki.CaFile()});
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_THAT(o.err, HasSubstr("HTTP/2 "));
    EXPECT_THAT(o.err, HasSubstr(c.err));
    EXPECT_EQ(SavedBodies(out), c.saved);
    if (c.mtime < 0) continue;
    for (auto& e : std::filesystem::directory_iterator(out.Path())) {
      struct stat st {};
      ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, c.mtime) << e.path();
    }
  }
}

TEST(CliH2, PerHostBoundsTheConnectionsAndJobsTheStreams) {
  test::TestPki pki;
  ASSERT_TRUE(pki.Ok()) << pki.Error();
  struct Case {
    std::vector<std::string> options;
    int count;
    bool parallel;  // several URLs were under way on the one connection
  };
  // auto's cap starts at --jobs as well. --wait paces a host's requests
  // whatever carries them: the second starts a second after the first,
  // which the server answered 50 ms after it came (a bound with room; no
  // time is read).
  const Case cases[] = {
      {{"--per-host", "1"}, 16, true}, {{"--per-host", "auto"}, 16, true}, {{"--wait", "1"}, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.options[1]);
    test::H2Server server(pki, "gather");
    ASSERT_GT(server.Port(), 0);
    test::TempDir out;
    std::vector<std::string> args = {"--http2", "-j",     "8", "--count", std::to_string(c.count),
                                     "--dir",   out.Str()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(server.Url("/g(*)"));
    const test::Outcome o = test::RunCli(args, out.Str(), nullptr, {"PIXREEL_CA_FILE=" + pki.CaFile()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(SavedBodies(out).size(), static_cast<size_t>(c.count));
    test::TempDir probe;
    (void)test::RunCli({"--http2", "--count", "1", "--dir", probe.Str(), server.Url("/maxopen?(*)")},
                       probe.Str(), nullptr, {"PIXREEL_CA_FILE=" + pki.CaFile()});
    const std::vector<std::string> most = SavedBodies(probe);
    ASSERT_EQ(most.size(), 1U);
    EXPECT_EQ(std::atoi(most[0].c_str()) > 1, c.parallel) << most[0];
  }
}

// --per-host auto against a server that runs two streams at once and turns
// the others down: each way of turning them down is overload, the URLs
// turned down go again and none fails, and once the first were turned down
// the connection has fewer streams open at once than -j 8.
TEST(CliH2, PerHostAutoCapsTheStreamsOfAnOverloadedServer) {
  test::TestPki pki;
  ASSERT_TRUE(pki.Ok()) << pki.Error();
  constexpr int kUrls = 16;
  std::vector<std::string> bodies;
  for (int n = 1; n <= kUrls; ++n) bodies.push_back("body of /g" + std::to_string(n));
  std::sort(bodies.begin(), bodies.end());
  // REFUSED_STREAM, a GOAWAY past the streams answered, a 503.
  for (const char* mode : {"refuse", "drop", "busy"}) {
    SCOPED_TRACE(mode);
    test::H2Server server(pki, mode);
    ASSERT_GT(server.Port(), 0);
    test::TempDir out;
    const test::Outcome o = test::RunCli({"--http2", "-j", "8", "--per-host", "auto", "--count",
                                          std::to_string(kUrls), "--dir", out.Str(), server.Url("/g(*)")},
                                         out.Str(), nullptr, {"PIXREEL_CA_FILE=" + pki.CaFile()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(SavedBodies(out), bodies);
    test::TempDir probe;
    (void)test::RunCli({"--http2", "--count", "1", "--dir", probe.Str(), server.Url("/load?(*)")},
                       probe.Str(), nullptr, {"PIXREEL_CA_FILE=" + pki.CaFile()});
    const std::vector<std::string> load = SavedBodies(probe);
    ASSERT_EQ(load.size(), 1U);
    int rounds = 0;
    int most = 0;
    std::istringstream words(load[0]);
    ASSERT_TRUE(words >> rounds >> most) << load[0];
    EXPECT_GE(rounds, 1) << load[0];
    // Half of -j 8 after the first overload, with room for one more.
    EXPECT_LE(most, 5) << load[0];
  }
}

}  // namespace
}  // namespace pixreel

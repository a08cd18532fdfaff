// The run's options over HTTP/2, once each, through the program against
// the scripted h2 server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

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
  };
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
      {"--retry tries a 503 again",
       {"--retry", "1"},
       server.Url("/503once/(*)"),
       0,
       {"body of /503once/1", "body of /503once/2"}},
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
    EXPECT_EQ(SavedBodies(out), c.saved);
  }
}

}  // namespace
}  // namespace pixreel

// The hint after a refused certificate: once a run, after the first URL's
// failure line, and only when the certificate was what failed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace pixreel {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Compared with a whole line of standard error, so a change to the program's wording has to be
// made here too. The adjacent literals join into one line without a newline at its end, which is
// the form Lines() returns.
constexpr const char* kHint =
    "pixreel-cli: hint: the server's certificate is not trusted; --cacert FILE or --capath DIR trusts its "
    "CA, "
    "-k skips the check";

// Splits Text at its newlines and drops them. A newline at the very end adds no empty last line,
// while an empty line in the middle is kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < Text.size();) {
    const size_t end = Text.find('\n', at);
    lines.push_back(Text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? Text.size() : end + 1;
  }
  return lines;
}

TEST(CliTlsHint, FollowsTheFirstRefusedCertificateOnly) {
  test::TestPki pki;
  ASSERT_TRUE(pki.Ok()) << pki.Error();
  struct Case {
    const char* name;
    std::optional<std::string> cert;  // the server's; none: it speaks no TLS
    std::vector<std::string> flags;
    const char* failure;  // each URL's, or none when the URLs are saved
    bool hint;
  };
  const Case cases[] = {
      {"an unknown CA", "localhost", {}, "TLS: untrusted certificate", true},
      {"expired", "expired", {"--cacert", pki.CaFile()}, "TLS: certificate expired", true},
      {"another host's", "other-host", {"--cacert", pki.CaFile()}, "TLS: host name mismatch", true},
      {"a trusted CA", "localhost", {"--cacert", pki.CaFile()}, nullptr, false},
      {"-k, an unknown CA", "unknown-ca", {"-k"}, nullptr, false},
      {"a server that speaks no TLS", std::nullopt, {}, "TLS: handshake failed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Just one of the two is filled for a case. Both are declared outside the if so that the
    // server outlives it and still answers when the program runs below.
    std::optional<test::LoopbackServer> tls;
    std::optional<test::LoopbackServer> plain;
    std::string url;
    if (c.cert) {
      tls.emplace(test::TlsIdentity{pki.Cert(*c.cert), pki.Key(*c.cert)});
      tls->SetDefault(test::Script().Send(test::HttpOk("image", {"Content-Type: image/png"})).Close());
      url = tls->Url("/(*).png");
    } else {
      plain.emplace();
      plain->SetDefault(test::Script().NoRequestRead().Send(test::HttpOk("image")).Close());
      // An https URL aimed at a port that answers with plain HTTP bytes, so the handshake breaks
      // before there is a certificate to judge.
      url = "https://" + plain->HostPort() + "/(*).png";
    }
    test::TempDir out;
    std::vector<std::string> args = {"--count", "3", "--dir", out.Str()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back(url);
    const test::Outcome o = test::RunCli(args, out.Str(), nullptr, {"PIXREEL_CA_FILE="});
    EXPECT_EQ(o.status, c.failure ? 3 : 0) << o.err;
    // Every URL keeps its own line; the hint comes once, after the first.
    std::vector<std::string> failures;
    size_t hints = 0, hint_at = 0;
    const std::vector<std::string> lines = Lines(o.err);
    for (size_t i = 0; i < lines.size(); ++i) {
      // Equality, not a substring search: a hint with extra text on its line would not count.
      if (lines[i] == kHint) {
        ++hints;
        hint_at = i;
      } else if (lines[i].find(": TLS: ") != std::string::npos) {
        failures.push_back(lines[i]);
      }
    }
    if (c.failure) {
      ASSERT_EQ(failures.size(), 3u) << o.err;
      for (size_t n = 0; n < failures.size(); ++n) {
        // --count 3 makes three URLs, so the prefixes must run "1: ", "2: ", "3: " in that order.
        EXPECT_THAT(failures[n], StartsWith(std::to_string(n + 1) + ": ")) << o.err;
        EXPECT_THAT(failures[n], HasSubstr(c.failure)) << o.err;
      }
    } else {
      EXPECT_TRUE(failures.empty()) << o.err;
    }
    EXPECT_EQ(hints, c.hint ? 1u : 0u) << o.err;
    if (c.hint) {
      // hint_at is unsigned: at 0 the subtraction below would wrap, so the test stops here first.
      ASSERT_GT(hint_at, 0u) << o.err;
      EXPECT_THAT(lines[hint_at - 1], StartsWith("1: ")) << o.err;
    }
  }
}

}  // namespace
}  // namespace pixreel

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/cli_runner.h"
#include "support/files.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace pixreel {
namespace {

using ::testing::HasSubstr;

TEST(CliTls, HttpsPatternSavesItsFilesAndLogShowsARefusal) {
  test::TestPki pki;
  ASSERT_TRUE(pki.Ok()) << pki.Error();
  test::TempDir root, out;
  root.Write("g/1.png", "first image");
  root.Write("g/2.png", "second image");
  test::NginxServer nginx(root.Str(), pki.NginxDirectives("localhost"));
  nginx.SetListenOptions("ssl");
  std::string error;
  ASSERT_TRUE(nginx.Start(&error)) << error;
  const std::string base = "https://localhost:" + std::to_string(nginx.Port());

  test::Outcome o = test::RunCli({"--count", "2", "--dir", out.Str(), base + "/g/(*).png"}, out.Str(),
                                 nullptr, {"PIXREEL_CA_FILE=" + pki.CaFile()});
  EXPECT_EQ(o.status, 0) << o.err;
  std::vector<std::string> saved;
  for (auto& e : std::filesystem::directory_iterator(out.Path())) saved.push_back(test::ReadFile(e.path()));
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(saved, (std::vector<std::string>{"first image", "second image"}));

  // Without the private CA the same server is refused, and --log says why.
  test::TempDir out2;
  o = test::RunCli({"--log", "--count", "1", "--dir", out2.Str(), base + "/g/(*).png"}, out2.Str(), nullptr,
                   {"PIXREEL_CA_FILE="});
  EXPECT_EQ(o.status, 0);
  EXPECT_THAT(o.err, HasSubstr("[ERROR] TLS: untrusted certificate"));
  EXPECT_TRUE(std::filesystem::is_empty(out2.Path()));
}

}  // namespace
}  // namespace pixreel

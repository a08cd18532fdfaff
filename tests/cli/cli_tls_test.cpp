#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace pixreel {
namespace {

// Runs pixreel-cli with PIXREEL_CA_FILE set; returns its exit status and
// fills `err` with its standard error.
int RunCliWithCa(const std::vector<std::string>& args, const std::string& ca_file, std::string& err) {
  test::TempDir io;
  const std::string err_path = io.Str() + "/stderr";
  std::vector<char*> argv{const_cast<char*>(PIXREEL_CLI_PATH)};
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string env_ca = "PIXREEL_CA_FILE=" + ca_file;
  std::vector<char*> envp{const_cast<char*>(env_ca.c_str()), nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    int out = open("/dev/null", O_WRONLY);
    int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(e, 2);
    execve(PIXREEL_CLI_PATH, argv.data(), envp.data());
    _exit(127);
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  err = test::ReadFile(err_path);
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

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

  std::string err;
  EXPECT_EQ(RunCliWithCa({"--count", "2", "--dir", out.Str(), base + "/g/(*).png"}, pki.CaFile(), err), 0) << err;
  std::vector<std::string> saved;
  for (auto& e : std::filesystem::directory_iterator(out.Path())) saved.push_back(test::ReadFile(e.path()));
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(saved, (std::vector<std::string>{"first image", "second image"}));

  // Without the private CA the same server is refused, and --log says why.
  test::TempDir out2;
  EXPECT_EQ(RunCliWithCa({"--log", "--count", "1", "--dir", out2.Str(), base + "/g/(*).png"}, "", err), 0);
  EXPECT_NE(err.find("[ERROR] TLS: untrusted certificate"), std::string::npos) << err;
  EXPECT_TRUE(std::filesystem::is_empty(out2.Path()));
}

}  // namespace
}  // namespace pixreel

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/http/visitor.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace pixreel {
namespace {

using ::testing::HasSubstr;

using test::NginxServer;
using test::RandomBytes;
using test::TempDir;
using test::Text;

class NginxVisitorTest : public ::testing::Test {
 protected:
  void Start(const std::string& extra_server = "") {
    nginx_ = std::make_unique<NginxServer>(root_.Str(), extra_server);
    std::string error;
    ASSERT_TRUE(nginx_->Start(&error)) << error;
  }
  std::string Fetch(const std::string& path) {
    visitor_.Reset();
    visitor_.Get(nginx_->Url(path));
    return visitor_.FBody->ToString();
  }

  TempDir root_;
  std::unique_ptr<NginxServer> nginx_;
  TVisitor visitor_;
};

TEST_F(NginxVisitorTest, FetchesStaticFilesByteForByte) {
  const std::string image = RandomBytes(3 * 1024 * 1024 + 17, 1);
  const std::string page = "<html><body>gallery</body></html>";
  root_.Write("gallery/1.jpg", image);
  root_.Write("gallery/index.html", page);
  root_.Write("gallery/empty.png", "");
  Start();

  EXPECT_EQ(Fetch("/gallery/1.jpg"), image);
  EXPECT_EQ(visitor_.FContentLength, static_cast<int64_t>(image.size()));
  EXPECT_EQ(visitor_.FContentType, "image/jpeg");
  EXPECT_FALSE(visitor_.FHasError);

  EXPECT_EQ(Fetch("/gallery/index.html"), page);
  EXPECT_EQ(visitor_.FContentType, "text/html");

  EXPECT_EQ(Fetch("/gallery/empty.png"), "");
  EXPECT_EQ(visitor_.FContentLength, 0);
  EXPECT_FALSE(visitor_.FHasError);

  Fetch("/gallery/none.jpg");
  EXPECT_TRUE(visitor_.FStatusLine.starts_with("HTTP/1.1 404")) << visitor_.FStatusLine;
  EXPECT_FALSE(visitor_.FHasError);

  ASSERT_TRUE(nginx_->WaitForAccessLogLines(4, 5000));
  for (const auto& line : nginx_->AccessLogLines()) EXPECT_THAT(line, HasSubstr("\"gzip\""));
}

TEST_F(NginxVisitorTest, GzipCodedChunkedTextDecodesToTheFile) {
  const std::string text = Text(2 * 1024 * 1024);
  root_.Write("big.txt", text);
  Start("gzip on; gzip_types text/plain; gzip_min_length 1;");
  EXPECT_EQ(Fetch("/big.txt"), text);
  EXPECT_LT(visitor_.FRawBody->Size(), static_cast<int64_t>(text.size()) / 4);  // it did travel compressed
  EXPECT_EQ(visitor_.FTransferEncoding, "chunked");
  EXPECT_EQ(visitor_.FHeaders->Value("Content-Encoding"), " gzip");
  EXPECT_FALSE(visitor_.FHasError);
}

}  // namespace
}  // namespace pixreel

// The names of the saved files: clashes, -o templates and subfolders, and
// the extension from the content type or the body.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/run/batch_run.h"
#include "app/run/output/file_sink.h"
#include "support/default_name.h"
#include "support/run_fixture.h"
#include "support/temp_dir.h"

namespace pixreel {
namespace {

using test::BatchNamesTest;
using test::BatchRunTest;
using test::FileNames;
using test::HttpOk;
using test::HttpResponse;
using test::Script;
using test::TempDir;

// Drives the sink directly, with no server: two bodies are kept under one name, and the second
// file gets "-1" before its extension while the first stays as written.
TEST_F(BatchRunTest, NameClashKeepsBothFiles) {
  TFileSink sink(dir_.Str());
  // One sink serves both bodies, so each round is Begin, Write, then Keep. The name is the same
  // each time, which forces the clash.
  auto keep = [&sink](const std::string& body) {
    EXPECT_TRUE(sink.Begin());
    EXPECT_TRUE(sink.Write(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    return sink.Keep(test::DefaultName("20260101000000000", ".jpg"));
  };
  TSaveResult r1 = keep("first");
  TSaveResult r2 = keep("second");
  ASSERT_TRUE(r1.Ok && r2.Ok);
  EXPECT_EQ(r1.Path, dir_.Str() + "/P20260101000000000.jpg");
  EXPECT_EQ(r2.Path, dir_.Str() + "/P20260101000000000-1.jpg");
  EXPECT_EQ(test::ReadFile(r1.Path), "first");
  EXPECT_EQ(test::ReadFile(r2.Path), "second");
}

TEST_F(BatchNamesTest, TemplateNamesTheFilesWithSubfoldersPaddingAndClashes) {
  struct Case {
    const char* output;
    int32_t from, width;
    const char* count;
    std::vector<std::string> files;  // in the order of the URLs
  };
  // The count is the last number, not an amount: from 0 with count "2" gives 000, 001 and 002, and
  // from 9 with "10" gives just 9 and 10. {stem} is the URL's file name without its extension (a9
  // from /a9.png), and {host} leaves out the port.
  const Case cases[] = {
      {"{n}{ext}", 1, 0, "2", {"1.png", "2.png"}},
      {"{n}{ext}", 0, 3, "2", {"000.png", "001.png", "002.png"}},
      {"{host}/{stem}-{n}.x{ext}", 9, 0, "10", {"127.0.0.1/a9-9.x.png", "127.0.0.1/a10-10.x.png"}},
      {"same/{name}", 1, 0, "2", {"same/a%2F.png", "same/a%2F-1.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    TempDir dir;
    view_.folder = dir.Str();
    // A default answer serves every request, so a case need not queue one script per URL.
    server_.SetDefault(Script().Send(HttpOk("img", {"Content-Type: image/png"})));
    TRunOptions o;
    o.Output = c.output;
    o.From = c.from;
    o.Width = c.width;
    // "same/{name}": every URL has the same name, "%2F" decoded to no "/".
    RunWith(o, server_.Url(std::string(c.output).starts_with("same") ? "/a%252F.png" : "/a(*).png"), c.count);
    // The cases share run_, so this holds only if the summary counts the latest run alone.
    EXPECT_EQ(run_.Summary().Saved, static_cast<int64_t>(c.files.size()));
    for (const std::string& f : c.files) EXPECT_TRUE(std::filesystem::exists(dir.Path() / f)) << f;
  }
}

// A subfolder that links to another file system takes every file: each
// body's file is made there, since a link cannot cross file systems.
TEST_F(BatchNamesTest, SubfolderOnAnotherFileSystemTakesTheFiles) {
  const std::optional<std::filesystem::path> other = test::OtherFileSystemThan(dir_.Path());
  if (!other) GTEST_SKIP() << "no second file system here to link a subfolder to";
  const TempDir there(*other);
  std::filesystem::create_directory_symlink(there.Path(), dir_.Path() / "sub");
  // Small enough to wait in the buffer, and large enough to reach the disk
  // while it arrives.
  const std::string large(2 * TFileSink::kBufferSize + 7, 'L');
  // Scripts are played in the order queued: 1.png gets the small body and 2.png the large one.
  server_.Play(Script().Send(HttpOk("small", {"Content-Type: image/png"})));
  server_.Play(Script().Send(HttpOk(large, {"Content-Type: image/png"})));
  TRunOptions o;
  o.Output = "sub/{n}{ext}";
  RunWith(o, server_.Url("/(*)"), "2");
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(view_.errors.empty()) << view_.errors.front();
  EXPECT_EQ(run_.Summary().Saved, 2);
  // Listing the link's target shows that the files went through the link, and the exact list that
  // nothing else was left there.
  EXPECT_EQ(FileNames(there.Path()), (std::vector<std::string>{"1.png", "2.png"}));
  EXPECT_EQ(test::ReadFile(there.Path() / "2.png"), large);
}

TEST_F(BatchNamesTest, SniffTellsTheExtensionWhereTheContentTypeDoesNot) {
  struct Case {
    std::vector<std::string> headers;
    std::string body;
    bool sniff;
    const char* file;
  };
  const std::string png = "\x89PNG\r\n\x1a\n rest";
  // A type in the table decides first, so image/png wins over GIF bytes. Otherwise sniffing reads
  // the body, and image/webp with unrecognised bytes still gives .webp. With sniffing off, a type
  // outside the table falls back to .jpg.
  const Case cases[] = {
      {{}, png, true, "1.png"},
      {{}, png, false, "1.jpg"},
      {{"Content-Type: application/octet-stream"}, std::string("GIF89a") + "xx", true, "1.gif"},
      {{"Content-Type: image/webp"}, "not sniffed", true, "1.webp"},
      {{"Content-Type: image/webp"}, "RIFF", false, "1.jpg"},
      {{"Content-Type: image/png"}, "GIF89a", true, "1.png"},  // the table first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + std::string(c.sniff ? " sniffed" : ""));
    // Several cases expect the same name, so each needs its own folder: in a shared one the second
    // 1.jpg would become 1-1.jpg.
    TempDir dir;
    view_.folder = dir.Str();
    server_.Play(Script().Send(HttpResponse("HTTP/1.1 200 OK", c.headers, c.body)));
    TRunOptions o;
    o.Output = "{n}{ext}";
    o.Sniff = c.sniff;
    RunWith(o, server_.Url("/(*)"), "1");
    EXPECT_EQ(FileNames(dir.Path()), std::vector<std::string>{c.file});
  }
}

// Looks up the table without a run: Click is not called, so the view's answers do not matter and
// it can be a stub.
TEST(BatchRunHelpers, ExtensionLookup) {
  class NullView : public IBatchView {
    void ShowRunState(TRunState) override {}
    void ClearMemo() override {}
    void AddMemoLine(const std::string&) override {}
    void ShowStatus(const TRunStatus&) override {}
    std::string PatternText() override { return ""; }
    std::string CountText() override { return ""; }
    bool Padding() override { return false; }
    bool ChooseFolder(std::string&) override { return false; }
    void ShowError(const std::string&) override {}
    void ProcessMessages() override {}
  } view;
  TBatchRun run(view);
  // Case is ignored, but the match is otherwise exact: "text/html " with its trailing space falls
  // back to .jpg, as do an empty type and image/webp, which the table lacks.
  const std::pair<const char*, const char*> cases[] = {
      {"image/jpeg", ".jpg"}, {"image/gif", ".gif"}, {"IMAGE/PNG", ".png"},
      {"image/bmp", ".bmp"},  {"text/html", ".htm"}, {"application/x-shockwave-flash", ".swf"},
      {"image/webp", ".jpg"}, {"", ".jpg"},          {"text/html ", ".jpg"},
  };
  for (auto [type, ext] : cases) EXPECT_EQ(run.FContentTypes.ExtensionFor(type), ext) << type;
  // Checked on a newly built run, so this is the user agent in place before any option is set.
  EXPECT_EQ(run.FWorker->FVisitor->FUserAgent, kOperaUserAgent);
}

}  // namespace
}  // namespace pixreel

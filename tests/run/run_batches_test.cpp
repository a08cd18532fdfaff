// Several series in one run: the front end's pattern, further patterns and
// -i's, numbered as one batch; --until-missing ends each series on its own;
// --glob patterns with their values in the names.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_answers.h"
#include "support/run_fixture.h"

namespace pixreel {
namespace {

using test::HttpOk;
using test::HttpResponse;
using test::LoopbackServer;
using test::OwnRun;
using test::Png;
using test::Script;
using testing::Contains;
using testing::HasSubstr;

Script Missing() { return Script().Send(HttpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 0"}, "")); }

// The "[k/total] URL" lines of a memo.
std::vector<std::string> Heads(const std::vector<std::string>& Memo) {
  std::vector<std::string> heads;
  for (const std::string& line : Memo)
    if (line.starts_with("[")) heads.push_back(line);
  return heads;
}

class BatchSeriesTest : public ::testing::Test {
 protected:
  test::CodePageGuard cp_{"UTF-8"};
  LoopbackServer server_{LoopbackServer::Concurrent{}};
  std::string Url(const std::string& Path) const { return server_.Url(Path); }
};

// The view's pattern, then MorePatterns, then -i's: one after another,
// numbered on from the one before (--from counts in each), one end of the
// run and one tally; the results file has one line a URL and one summary.
TEST_F(BatchSeriesTest, PatternsRunOneAfterAnotherNumberedAsOneBatch) {
  server_.SetDefault(Script().Send(Png("x")));
  for (int32_t jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    OwnRun r(Url("/a/(*)"), "3", jobs);
    r.run.FOptions.From = 2;
    r.run.FOptions.MorePatterns = {Url("/b/(*)")};
    r.run.FOptions.InputPatterns = {Url("/c/(*)")};
    r.run.FOptions.Results = (r.dir.Path() / "results.jsonl").string();
    r.run.Click();
    EXPECT_EQ(Heads(r.view.memo), (std::vector<std::string>{"[2/7] " + Url("/a/2"), "[3/7] " + Url("/a/3"),
                                                            "[4/7] " + Url("/b/2"), "[5/7] " + Url("/b/3"),
                                                            "[6/7] " + Url("/c/2"), "[7/7] " + Url("/c/3")}));
    EXPECT_EQ(std::count(r.view.memo.begin(), r.view.memo.end(), "] OK. "), 1);
    EXPECT_EQ(r.run.Summary().Saved, 6);
    EXPECT_EQ(r.run.Summary().Failed, 0);
    const std::string results = test::ReadFile(r.dir.Path() / "results.jsonl");
    EXPECT_EQ(std::count(results.begin(), results.end(), '\n'), 7);
    EXPECT_THAT(results, HasSubstr("\"n\":7,"));
    EXPECT_EQ(results.find("\"summary\""), results.rfind("\"summary\""));
  }
}

// An empty pattern of the front end gives way to -i's patterns.
TEST_F(BatchSeriesTest, AnEmptyFirstPatternGivesWayToTheList) {
  server_.SetDefault(Script().Send(Png("x")));
  OwnRun r("", "1");
  r.run.FOptions.InputPatterns = {Url("/only/(*)")};
  r.run.Click();
  EXPECT_EQ(Heads(r.view.memo), std::vector<std::string>{"[1/1] " + Url("/only/1")});
  EXPECT_EQ(r.run.Summary().Saved, 1);
}

// --until-missing: a run of misses ends that pattern's series and the next
// starts. Without a count the next is numbered on from the last URL
// started; with one, from the count. Several workers give the memo and the
// requests of one.
TEST_F(BatchSeriesTest, UntilMissingEndsEachSeriesOnItsOwn) {
  for (const char* path : {"/a/1", "/a/2", "/b/1"}) server_.Route(path, Script().Send(Png(path)));
  server_.SetDefault(Missing());
  struct Case {
    const char* count;
    std::vector<std::string> heads;  // after Url()
  };
  const Case cases[] = {
      {"0",
       {"[1/0] /a/1", "[2/0] /a/2", "[3/0] /a/3", "[4/0] /a/4", "[5/0] /b/1", "[6/0] /b/2", "[7/0] /b/3"}},
      {"6",
       {"[1/12] /a/1", "[2/12] /a/2", "[3/12] /a/3", "[4/12] /a/4", "[7/12] /b/1", "[8/12] /b/2",
        "[9/12] /b/3"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> heads;
    for (const std::string& head : c.heads)
      heads.push_back(head.substr(0, head.find(' ') + 1) + Url(head.substr(head.find(' ') + 1)));
    std::vector<std::string> memo_of_one;
    for (int32_t jobs : {1, 4}) {
      SCOPED_TRACE(std::string(c.count) + " x" + std::to_string(jobs));
      const size_t before = server_.Requests().size();
      OwnRun r(Url("/a/(*)"), c.count, jobs);
      r.run.FOptions.UntilMissing = 2;
      r.run.FOptions.MorePatterns = {Url("/b/(*)")};
      r.run.Click();
      EXPECT_EQ(Heads(r.view.memo), heads);
      EXPECT_EQ(server_.Requests().size() - before, 7u);
      EXPECT_EQ(std::count(r.view.memo.begin(), r.view.memo.end(), " End of series after 2 misses."), 2);
      EXPECT_EQ(r.run.Summary().Saved, 3);
      EXPECT_EQ(r.run.Summary().Failed, 0);
      EXPECT_EQ(r.run.Summary().EndMisses, 4);
      EXPECT_FALSE(r.run.Summary().Stopped);
      if (jobs == 1)
        memo_of_one = r.view.memo;
      else
        EXPECT_EQ(r.view.memo, memo_of_one);
    }
  }
}

// A series that reaches its count with misses short of M: those count as
// failures, and the next series starts afresh.
TEST_F(BatchSeriesTest, MissesShortOfTheEndCountAsFailuresOfTheirSeries) {
  server_.Route("/a/1", Script().Send(Png("a1")));
  server_.Route("/b/2", Script().Send(Png("b2")));
  server_.SetDefault(Missing());
  OwnRun r(Url("/a/(*)"), "2", 1);
  r.run.FOptions.UntilMissing = 2;
  r.run.FOptions.MorePatterns = {Url("/b/(*)")};
  r.run.Click();
  // a/2 is a miss, b/1 another: two in a row, but of two series.
  EXPECT_EQ(r.run.Summary().Saved, 2);
  EXPECT_EQ(r.run.Summary().Failed, 2);
  EXPECT_EQ(r.run.Summary().EndMisses, 0);
  EXPECT_THAT(r.view.memo, testing::Not(Contains(" End of series after 2 misses.")));
}

// --glob: the product's URLs in curl's order, numbered in the batch; {n} is
// the pattern's running number, {1}, {2} its values, with widths of their
// own.
TEST_F(BatchSeriesTest, GlobPatternsNameFilesFromTheirValues) {
  server_.SetDefault(Script().Send(Png("x")));
  OwnRun r(Url("/g/{cat,dog}/[1-2].png"), "1", 2);
  r.run.FOptions.Glob = true;
  r.run.FOptions.MorePatterns = {Url("/q/{x}/[7-7].png")};
  r.run.FOptions.Output = TOutputOption("{1}-{2:2}-{n:3}{ext}");
  ASSERT_TRUE(r.run.FOptions.Output.Name()) << r.run.FOptions.Output.Error();
  r.run.Click();
  ASSERT_TRUE(r.view.errors.empty()) << r.view.errors.front();
  EXPECT_EQ(Heads(r.view.memo),
            (std::vector<std::string>{"[1/5] " + Url("/g/cat/1.png"), "[2/5] " + Url("/g/cat/2.png"),
                                      "[3/5] " + Url("/g/dog/1.png"), "[4/5] " + Url("/g/dog/2.png"),
                                      "[5/5] " + Url("/q/x/7.png")}));
  EXPECT_EQ(test::FileNames(r.dir.Path()),
            (std::vector<std::string>{"cat-01-001.png", "cat-02-002.png", "dog-01-003.png", "dog-02-004.png",
                                      "x-07-001.png"}));
}

// What a glob pattern cannot be ends the run before any request.
TEST_F(BatchSeriesTest, BadGlobsAndMissingValuesEndTheRunBeforeAFetch) {
  struct Case {
    const char* pattern;
    const char* output;  // nullptr: the default
    const char* said;
  };
  const Case cases[] = {
      {"/[5-1]", nullptr, "--glob: bad range [5-1] at column"},
      {"/[1-1000][1-101]", nullptr, "makes more than 100000 URLs"},
      {"/{a,b}", "{2}", "{2} names a glob value"},
      {"/(*)", "{1}", "{1} names a glob value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    OwnRun r(Url("/ok/(*)"), "2");
    r.run.FOptions.Glob = true;
    r.run.FOptions.MorePatterns = {Url(c.pattern)};
    if (c.output) r.run.FOptions.Output = TOutputOption(c.output);
    const size_t before = server_.Requests().size();
    r.run.Click();
    EXPECT_EQ(r.run.LastEnd(), TBatchRun::TEnd::Failed);
    ASSERT_EQ(r.view.errors.size(), 1u);
    EXPECT_THAT(r.view.errors.front(), HasSubstr(c.said));
    EXPECT_EQ(server_.Requests().size(), before);
  }
}

}  // namespace
}  // namespace pixreel

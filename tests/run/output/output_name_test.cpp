/*
 * Exercises the template that turns one URL's fields into a relative output path. Parse checks the
 * template text and gives a name object or an error, and Render then puts one set of fields into
 * it, giving a path or an error of its own. Folder, Key and Existing answer from the same template
 * before the answer to the URL is in. Most tests start from Fields() and change just the field
 * they are about, so the expected paths lean on the values set there.
 */
#include "app/run/output/output_name.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/run/output/save_files.h"
#include "support/temp_dir.h"

namespace pixreel {
namespace {

// Used by Fields() and by the expected paths alike, so that a name with {stamp} in it can be
// compared in full.
const std::string kStamp = "20260102030405006";

// Name has an ending of its own, .webp, that differs from Extension, .png. A path therefore shows
// which of the two it took: {name} ends in .webp, {stem}{ext} gives photo.large.png.
TNameFields Fields() {
  TNameFields f;
  f.Number = "007";
  f.Name = "photo.large.webp";
  f.Extension = ".png";
  f.Stamp = kStamp;
  f.Host = "img.example.com";
  return f;
}

TEST(OutputName, TemplatesRenderFromTheFields) {
  struct Case {
    std::string tmpl;
    std::string path;
  };
  // Doubled braces stand for one literal brace, so {{n}}_{n} gives {n}_007. A segment that merely
  // starts with dots, as ..x007 or .hidden, is an ordinary name; only . and .. as whole segments
  // are refused.
  const std::vector<Case> cases = {
      {std::string(TOutputName::kDefault), "P" + kStamp + ".png"},
      {"{n}{ext}", "007.png"},
      {"{host}/{n}-{name}", "img.example.com/007-photo.large.webp"},
      {"{stem}{ext}", "photo.large.png"},
      {"a/b/{n}", "a/b/007"},
      {"{{n}}_{n}", "{n}_007"},
      {"..x{n}", "..x007"},
      {".hidden/{n}", ".hidden/007"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto name = TOutputName::Parse(c.tmpl, error);
    ASSERT_TRUE(name) << c.tmpl << ": " << error;
    auto path = name->Render(Fields(), error);
    ASSERT_TRUE(path) << c.tmpl << ": " << error;
    EXPECT_EQ(*path, c.path) << c.tmpl;
  }
}

// {n:W} pads the number to W digits whatever the URL's padding gave it, and
// {K} is the K-th glob value, {K:W} padded too when it is digits.
TEST(OutputName, WidthsPadNumbersAndGlobValuesOnTheirOwn) {
  struct Case {
    const char* tmpl;
    const char* number;
    std::vector<std::string> values;
    const char* path;
  };
  // Zeros the number came with are dropped before it is padded: 007 in {n:2} gives 07. A width
  // does not cut digits, so 1234 in {n:2} stays whole, and 0 in {n:1} keeps its one digit. {10} is
  // read as the tenth value, not as {1} and a 0.
  const Case cases[] = {
      {"{n:3}{ext}", "7", {}, "007.png"},
      {"{n:3}", "007", {}, "007"},
      {"{n:2}", "007", {}, "07"},
      {"{n:1}", "0", {}, "0"},
      {"{n:2}", "1234", {}, "1234"},
      {"{n:20}", "5", {}, "00000000000000000005"},
      {"{n}-{n:4}", "12", {}, "12-0012"},
      {"{1}/{2}", "1", {"cat", "05"}, "cat/05"},
      {"{2:4}-{1:3}", "1", {"cat", "05"}, "0005-cat"},
      {"{10}", "1", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, "j"},
      {"{{n:3}}{n:3}", "4", {}, "{n:3}004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    std::string error;
    auto name = TOutputName::Parse(c.tmpl, error);
    ASSERT_TRUE(name) << error;
    TNameFields fields = Fields();
    fields.Number = c.number;
    fields.Values = c.values;
    auto path = name->Render(fields, error);
    ASSERT_TRUE(path) << error;
    EXPECT_EQ(*path, c.path);
  }
  // The highest value a template names, for the run to check against the
  // pattern's globs; one the URL lacks is refused.
  std::string error;
  auto two = TOutputName::Parse("{n}-{2:3}-{1}", error);
  ASSERT_TRUE(two) << error;
  // The highest value counts, not the last one named: {2:3} comes before {1} here.
  EXPECT_EQ(two->HighestValue(), 2u);
  // The 4 is a width, not a value's number, so this template asks for no glob values.
  EXPECT_EQ(TOutputName::Parse("{n:4}", error)->HighestValue(), 0u);
  TNameFields one = Fields();
  one.Values = {"x"};
  EXPECT_FALSE(two->Render(one, error));
  // The message quotes the placeholder with its width, as it stands in the template.
  EXPECT_NE(error.find("{2:3}"), std::string::npos) << error;
  // The key holds the padded values: another glob value is another name.
  TNameFields other = one;
  // `other` was copied before `one` got its second value, so the two differ in value 2 alone, 1
  // against 2.
  other.Values = {"x", "1"};
  one.Values = {"x", "2"};
  EXPECT_NE(two->Key(one), two->Key(other));
}

// The subfolders known before the fetch, where the body's file is made.
TEST(OutputName, FolderIsKnownBeforeTheFetchUnlessALateFieldIsInIt) {
  struct Case {
    const char* tmpl;
    const char* folder;
  };
  // The folder is all before the last slash. {ext} in the last segment does no harm, as in
  // a{{}}/b/{ext}, but {ext} or {stamp} before a slash makes the result empty. Empty is also what
  // a template without subfolders gives, so the result does not tell the two apart.
  const Case cases[] = {
      {"P{stamp}{ext}", ""},      {"{n}{ext}", ""},
      {"sub/{n}{ext}", "sub"},    {"{host}/{stem}/{n}/x{ext}", "img.example.com/photo.large/007"},
      {"a{{}}/b/{ext}", "a{}/b"}, {"{ext}/{n}", ""},  // known only from the answer
      {"s{stamp}/{n}", ""},
  };
  TNameFields before = Fields();
  before.Extension.clear();
  before.Stamp.clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    std::string error;
    auto name = TOutputName::Parse(c.tmpl, error);
    ASSERT_TRUE(name) << error;
    EXPECT_EQ(name->Folder(before), c.folder);
  }
  // A value that cannot be rendered names no folder.
  std::string error;
  TNameFields slash = before;
  // The slash comes from the value, not from the template, and would add a folder level the
  // template does not have.
  slash.Host = "a/b";
  auto host = TOutputName::Parse("{host}/{n}", error);
  ASSERT_TRUE(host) << error;
  EXPECT_EQ(host->Folder(slash), "");
}

// Two URLs whose keys are equal may take the same name; the fields only
// the answer tells do not count.
TEST(OutputName, KeyLeavesTheExtensionAndTheStampOpen) {
  std::string error;
  auto name = TOutputName::Parse("{host}/{n}-{stem}{ext}", error);
  ASSERT_TRUE(name) << error;
  TNameFields other_answer = Fields();
  other_answer.Extension = ".gif";
  other_answer.Stamp = "20991231235959999";
  EXPECT_EQ(name->Key(Fields()), name->Key(other_answer));
  TNameFields other_number = Fields();
  other_number.Number = "008";
  // The number is known before the fetch, so 007 and 008 must give different keys.
  EXPECT_NE(name->Key(Fields()), name->Key(other_number));
  // A literal is no stand-in for the extension.
  auto literal = TOutputName::Parse("{host}/{n}-{stem}.png", error);
  ASSERT_TRUE(literal) << error;
  // Both templates render to img.example.com/007-photo.large.png from these fields, yet their keys
  // differ, because a key keeps an open {ext} apart from the text .png.
  EXPECT_NE(name->Key(Fields()), literal->Key(Fields()));
}

TEST(OutputName, DefaultGivesTheNamesOfAPlainRun) {
  std::string error;
  auto name = TOutputName::Parse(TOutputName::kDefault, error);
  ASSERT_TRUE(name);
  struct Case {
    std::string ext;
    int clash;
    std::string want;
  };
  // Clash 0 is the bare name, and from 1 on the number is put in. An empty extension is no error
  // here, since the stamp still fills the segment.
  const Case cases[] = {
      {".jpg", 0, "P" + kStamp + ".jpg"},     {".jpg", 1, "P" + kStamp + "-1.jpg"},
      {".jpg", 12, "P" + kStamp + "-12.jpg"}, {".gif", 0, "P" + kStamp + ".gif"},
      {".gif", 1, "P" + kStamp + "-1.gif"},   {"", 0, "P" + kStamp},
      {"", 1, "P" + kStamp + "-1"},           {"", 12, "P" + kStamp + "-12"},
  };
  for (const auto& c : cases) {
    TNameFields f = Fields();
    f.Extension = c.ext;
    auto path = name->Render(f, error);
    ASSERT_TRUE(path) << error;
    EXPECT_EQ(ClashName(*path, c.clash), c.want) << c.ext << " " << c.clash;
  }
  EXPECT_TRUE(name->Uses(TNameField::Stamp));
  EXPECT_TRUE(name->Uses(TNameField::Extension));
  EXPECT_FALSE(name->Uses(TNameField::Name));
}

TEST(OutputName, TemplatesThatCouldLeaveTheFolderAreRefused) {
  struct Case {
    std::string tmpl;
    std::string said;  // part of the message
  };
  // All of these fail in Parse, before any field has a value. They also mark the limits: {0}, {01}
  // and {100} are unknown where {10} is good, and widths 0 and 21 are refused where 1 and 20
  // render. Field names are case-sensitive, and {ext} takes no width.
  const std::vector<Case> cases = {
      {"", "empty"},
      {"/tmp/{n}", "absolute"},
      {"../{n}", "leave the folder"},
      {"a/../{n}", "leave the folder"},
      {"a/..", "leave the folder"},
      {"./{n}", "\".\" segment"},
      {"a//{n}", "empty"},
      {"{n}/", "empty"},
      {"{num}", "unknown field {num}"},
      {"{N}", "unknown field {N}"},
      {"{0}", "unknown field {0}"},
      {"{01}", "unknown field {01}"},
      {"{100}", "unknown field {100}"},
      {"{n:0}", "take a width"},
      {"{n:21}", "take a width"},
      {"{n:}", "take a width"},
      {"{n:x}", "take a width"},
      {"{ext:3}", "take a width"},
      {"{:3}", "unknown field {:3}"},
      {"P{stamp", "without \"}\""},
      {"P}x", "without \"{\""},
      {std::string("a\0b", 3), "NUL"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(TOutputName::Parse(c.tmpl, error)) << c.tmpl;
    // Looking for the reason in the message makes sure that a template is refused for its own
    // fault and not for some other.
    EXPECT_NE(error.find(c.said), std::string::npos) << c.tmpl << ": " << error;
  }
}

TEST(OutputName, ValuesThatWouldLeaveTheFolderAreRefused) {
  struct Case {
    std::string tmpl;
    TNameFields fields;
  };
  TNameFields slash = Fields();
  slash.Host = "a/b";
  TNameFields dots = Fields();
  dots.Number = "..";
  TNameFields dot = Fields();
  dot.Name = ".";
  TNameFields nul = Fields();
  // The length is needed: made from the literal alone, the string would end at the NUL and be a
  // plain x.
  nul.Name = std::string("x\0y", 3);
  TNameFields empty = Fields();
  empty.Name.clear();
  TNameFields no_ext = Fields();
  no_ext.Extension.clear();
  TNameFields long_name = Fields();
  long_name.Name = std::string(TOutputName::kMaxSegment + 1, 'a');
  // Parse takes each of these templates, so the refusal has to come from Render, once the values
  // are in. {n}/x with the number .. would give ../x, and an empty name in d/{name} would leave an
  // empty last segment.
  const std::vector<Case> cases = {
      {"{host}/{n}", slash}, {"{n}/x", dots},   {"{stem}", dot},       {"{name}", nul},
      {"d/{name}", empty},   {"{ext}", no_ext}, {"{name}", long_name},
  };
  for (const auto& c : cases) {
    std::string error;
    auto name = TOutputName::Parse(c.tmpl, error);
    ASSERT_TRUE(name) << c.tmpl << ": " << error;
    auto path = name->Render(c.fields, error);
    EXPECT_FALSE(path) << c.tmpl << " gave " << path.value_or("");
    EXPECT_FALSE(error.empty()) << c.tmpl;
  }
  // Exactly as long as allowed still renders.
  TNameFields longest = Fields();
  // {name} is the whole segment here, so its length is the segment's; the limit itself is still
  // allowed.
  longest.Name = std::string(TOutputName::kMaxSegment, 'a');
  std::string error;
  EXPECT_TRUE(TOutputName::Parse("{name}", error)->Render(longest, error)) << error;
}

TEST(OutputName, UrlNameIsTheLastSegmentDecodedAndMadeSafe) {
  struct Case {
    std::string url;
    std::string name;
  };
  // Query and fragment go before the last slash is looked for, or ?size=2&x=/y would give y.
  // Escapes are decoded after the split, so %2F parts nothing and turns into _. Leading dots are
  // dropped: ..%2F..%2Fetc becomes .._.._etc and then _.._etc, and %2e%2e leaves nothing. Broken
  // escapes such as %zz stay as text.
  const std::vector<Case> cases = {
      {"http://h/a/b/pic.jpg", "pic.jpg"},
      {"http://h/a/pic.jpg?size=2&x=/y", "pic.jpg"},
      {"http://h/a/pic.jpg#frag/x", "pic.jpg"},
      {"http://h/a/my%20pic%2Ejpg", "my pic.jpg"},
      {"http://h/a/%E5%9B%BE.png", "\xE5\x9B\xBE.png"},
      {"http://h/a/x%2Fy", "x_y"},
      {"http://h/a/x%00y%0a", "x_y_"},
      {"http://h/a/..%2F..%2Fetc", "_.._etc"},
      {"http://h/a/%2e%2e", ""},
      {"http://h/a/.profile", "profile"},
      {"http://h/a/100%", "100%"},
      {"http://h/a/%zz%4", "%zz%4"},
      {"http://h/a/", ""},
      {"http://h", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlName(c.url), c.name) << c.url;
  EXPECT_EQ(NameStem("a.b.c"), "a.b");
  EXPECT_EQ(NameStem("abc"), "abc");
  // A dot at the very start begins no extension, so the stem is the whole name.
  EXPECT_EQ(NameStem(".abc"), ".abc");
}

TEST(OutputName, ClashSuffixGoesBeforeTheLastSegmentsExtension) {
  EXPECT_EQ(ClashName("a/P1.jpg", 0), "a/P1.jpg");
  EXPECT_EQ(ClashName("a/P1.jpg", 2), "a/P1-2.jpg");
  // The dot in x.d belongs to the folder, so P1 has no extension and the suffix goes at the end.
  EXPECT_EQ(ClashName("x.d/P1", 3), "x.d/P1-3");
  EXPECT_EQ(ClashName("a.tar.gz", 1), "a.tar-1.gz");
  EXPECT_EQ(ClashName("d/.hidden", 1), "d/.hidden-1");
}

TEST(OutputName, ExistingLooksForEveryExtensionOfTheTable) {
  const test::TempDir dir;
  const std::vector<std::string> table = {".jpg", ".gif", ".png", ".webp"};
  std::string error;
  auto with_ext = TOutputName::Parse("{host}/{n}{ext}", error);
  auto without_ext = TOutputName::Parse("{n}-{name}", error);
  ASSERT_TRUE(with_ext && without_ext) << error;

  EXPECT_FALSE(with_ext->Existing(dir.Str(), Fields(), table));
  dir.Write("img.example.com/007.gif", "x");
  // {ext} is unknown before the fetch: the .png of the fields is not used.
  EXPECT_EQ(with_ext->Existing(dir.Str(), Fields(), table), "img.example.com/007.gif");
  // The .gif is still there, but only the extensions of the table passed in are tried.
  EXPECT_FALSE(with_ext->Existing(dir.Str(), Fields(), {".jpg", ".png"}));
  // A clash name is another file.
  dir.Write("img.example.com/008-1.gif", "x");
  TNameFields eight = Fields();
  eight.Number = "008";
  EXPECT_FALSE(with_ext->Existing(dir.Str(), eight, table));

  EXPECT_FALSE(without_ext->Existing(dir.Str(), Fields(), table));
  dir.Write("007-photo.large.webp", "");
  // Without {ext} the path is complete by itself, so an empty table is enough; a file of zero
  // bytes counts as existing.
  EXPECT_EQ(without_ext->Existing(dir.Str(), Fields(), {}), "007-photo.large.webp");
  // A value that cannot be rendered names nothing.
  TNameFields slash = Fields();
  slash.Number = "../007";
  EXPECT_FALSE(without_ext->Existing(dir.Str(), slash, table));
}

}  // namespace
}  // namespace pixreel

#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pixreel {

// The values a name template draws on, for one URL. Bytes are taken as they
// are, in the file system's encoding; none may hold "/" or NUL.
struct TNameFields {
  std::string Number;     // {n}: the number as put into the URL (padded when padding is on)
  std::string Name;       // {name}, and {stem} without its extension: UrlName of the URL
  std::string Extension;  // {ext}: from the content-type table, with its dot; may be empty
  std::string Stamp;      // {stamp}: the 17 digits of TimeStamp()
  std::string Host;       // {host}: the URL's host
  // {1}, {2} ...: the values of the URL's globs (--glob), in pattern order.
  std::vector<std::string> Values;
};

enum class TNameField { Number, Name, Stem, Extension, Stamp, Host, Value };

// A file name template of the run's folder (-o): text with the fields {n},
// {name}, {stem}, {ext}, {stamp} and {host}, and {1}, {2} ... for the
// values of a URL's globs; "{n:W}" and "{1:W}" pad a number to W digits
// (1 to kMaxWidth) whatever the URL's padding. "{{" and "}}" stand for one
// brace. "/" in the template makes subfolders. Parse refuses what could
// leave the folder; Render refuses values that would, and a glob value the
// URL does not have.
class TOutputName {
 public:
  static constexpr std::string_view kDefault = "P{stamp}{ext}";
  // A rendered segment longer than this is refused, so that the "-10000" of
  // a name clash still fits the file system's 255 bytes.
  static constexpr size_t kMaxSegment = 240;
  // The widest "{n:W}".
  static constexpr int kMaxWidth = 20;
  // The highest "{K}" a template may name.
  static constexpr size_t kMaxValue = 99;

  // The template, or nullopt with the user's message in Error: an empty
  // template or segment, an absolute path, a "." or ".." segment, a NUL, an
  // unknown field or a lone brace.
  [[nodiscard]] static std::optional<TOutputName> Parse(std::string_view Template, std::string& Error);

  // The path relative to the folder ("a/P123.jpg"), or nullopt with the
  // user's message in Error when a value holds "/" or NUL, or a segment
  // comes out empty, ".", ".." or longer than kMaxSegment.
  [[nodiscard]] std::optional<std::string> Render(const TNameFields& Fields, std::string& Error) const;

  bool Uses(TNameField Field) const;
  // The highest K of the template's {K} fields; 0 when it has none.
  size_t HighestValue() const;

  // The subfolders of the name, known before the fetch: "a/b", or "" when
  // the name has none, or when they hold {ext} or {stamp}, which only the
  // end of the fetch tells.
  std::string Folder(const TNameFields& Fields) const;

  // The name with {ext} and {stamp} left open, which the end of the fetch
  // fills in: two URLs with the same key may take the same name, or names
  // --skip-existing takes for one.
  std::string Key(const TNameFields& Fields) const;

  // For --skip-existing, before the fetch: the relative path of the first
  // rendering that names an entry of Folder, or nullopt. A template with
  // {ext} is rendered once per extension of Extensions (Fields.Extension is
  // not used); one without it, once.
  [[nodiscard]] std::optional<std::string> Existing(const std::string& Folder, const TNameFields& Fields,
                                                    const std::vector<std::string>& Extensions) const;

 private:
  struct TPiece {
    bool IsField = false;
    TNameField Field = TNameField::Number;
    std::string Text;  // the literal; for a field, its text in the template ("{n:3}")
    size_t Value = 0;  // {K}: K, from 1
    int Width = 0;     // ":W": pad a number to W digits; 0: as it is
  };
  // Parse's steps: the template as a whole (empty, absolute, a NUL), its
  // pieces (a lone brace, an unknown field), its literal segments. Each
  // gives the user's message, empty (or true) when fine.
  static std::string WholeProblem(std::string_view Template);
  static bool ReadPieces(std::string_view Template, std::vector<TPiece>& Pieces, std::string& Error);
  static std::string LiteralProblem(const std::vector<TPiece>& Pieces, std::string_view Template);
  std::vector<TPiece> pieces_;
};

// {name} of a URL: the last segment of its path (no query, no fragment),
// percent-decoded; "/", NUL and other control bytes become "_" and leading
// dots are dropped. Empty for a URL whose path ends in "/".
std::string UrlName(std::string_view Url);

// {stem}: Name up to its last dot (a dot at the start does not count).
std::string NameStem(std::string_view Name);

// The name tried for the Clash-th clash of Path: "-" + Clash before the
// extension of its last segment ("a/P1.jpg" -> "a/P1-2.jpg"), or at its
// end when it has none. Clash 0 gives Path.
std::string ClashName(std::string_view Path, int Clash);

}  // namespace pixreel

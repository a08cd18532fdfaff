#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pixreel {

// A pattern with curl's globs (--glob): "[1-100]", "[001-100]" (a start
// with a leading zero pads to its width), "[a-z]", "[1-100:5]" and
// "[a-z:2]" steps, "{a,b,c}" lists. Several globs make their cartesian
// product, the rightmost varying fastest, as curl walks them. "\[", "\]",
// "\{" and "\}" are the brackets themselves, and "[...]" holding an IPv6
// address stays as it is. Parsed once; each URL is made when the run
// reaches it, so a large product costs nothing up front.
class TUrlGlob {
 public:
  // The pattern, or nullopt with the user's message in Error: a bracket or
  // brace without its partner, a glob inside a list, a range that goes
  // down, is empty, mixes letters and digits or has a step of 0 or past
  // its span. A pattern without a glob parses, with Globs() 0.
  [[nodiscard]] static std::optional<TUrlGlob> Parse(std::string_view Pattern, std::string& Error);

  // The ranges and lists in the pattern.
  size_t Globs() const { return globs_; }
  // The text between the globs, joined, with its escapes taken out: for a
  // pattern without a glob, the pattern as --glob reads it ("(*)" kept).
  std::string Text() const;
  // The URLs the pattern makes: the product of the globs' sizes, at most
  // INT64_MAX (a larger product reads as that).
  int64_t Size() const { return size_; }
  // URL Index (0 .. Size()-1), every "(*)" of the text between the globs
  // replaced by Number; the globs' values in pattern order go to Values
  // when given (curl's #1, #2 ...).
  std::string UrlAt(int64_t Index, const std::string& Number,
                    std::vector<std::string>* Values = nullptr) const;

 private:
  struct TPart {
    enum class TKind { Text, Numbers, Letters, List } Kind = TKind::Text;
    std::string Text;                // Text: the literal
    std::vector<std::string> Items;  // List: its words
    int64_t From = 0;                // Numbers and Letters: the first, the step
    int64_t Step = 1;
    int Pad = 0;       // Numbers: zero-pad to this many digits
    int64_t Size = 1;  // the values it takes
  };
  static std::string Value(const TPart& Part, int64_t At);
  // The range whose inside is Body ("1-100:5"), its "[" at column Open of
  // the pattern; nullopt with the message in Error.
  static std::optional<TPart> ReadRange(std::string_view Body, size_t Open, std::string& Error);
  // The list whose "{" is at Pattern[Open]; End is where the pattern goes
  // on after its "}". Nullopt with the message in Error.
  static std::optional<TPart> ReadList(std::string_view Pattern, size_t Open, size_t& End,
                                       std::string& Error);
  void AddText(std::string_view Text);
  void AddGlob(TPart Part);
  std::vector<TPart> parts_;
  size_t globs_ = 0;
  int64_t size_ = 1;
};

// The URLs one pattern may make with --glob unless the count allows more.
inline constexpr int64_t kMaxGlobUrls = 100000;

// True when Pattern holds a glob TUrlGlob would expand (for the hint that
// --glob is needed).
bool HoldsGlob(std::string_view Pattern);

}  // namespace pixreel

// curl's URL globs: their parsing and the URL of each index of the product.
#include "app/run/series/url_glob.h"

#include <cctype>
#include <charconv>
#include <cstdint>

namespace pixreel {

namespace {

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// "[::1]", "[fe80::1%25eth0]": an address, not a range.
bool IsIpv6Literal(std::string_view Body) {
  // Counts the colons to tell an address from a step range: "[1-100:5]" and "[a-z:2]" already fail
  // on the "-", which is allowed only after a "%".
  size_t colons = 0;
  bool zone = false;  // past "%": the interface's name
  for (char c : Body) {
    const auto u = static_cast<unsigned char>(c);
    if (zone && (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~')) continue;
    if (c == ':' && !zone)
      ++colons;
    else if (c == '%')
      zone = true;
    else if (zone || (!std::isxdigit(u) && c != '.'))
      return false;
  }
  return colons >= 2;
}

// Up to 18 digits, so that any span and step stays inside int64_t.
bool ReadNumber(std::string_view Text, int64_t& Out) {
  // Digits alone pass, so a sign or an empty text makes the range or step bad, and from_chars has
  // to use up the whole text.
  if (Text.empty() || Text.size() > 18) return false;
  for (char c : Text)
    if (!IsDigit(c)) return false;
  auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Out);
  return ec == std::errc() && end == Text.data() + Text.size();
}

// Step and bounds as curl takes them: the step at least 1 and within the
// span; a range of one value only with the step 1.
bool GoodRange(int64_t From, int64_t To, int64_t Step) {
  if (Step < 1 || From > To) return false;
  return From == To ? Step == 1 : Step <= To - From;
}

// Stays at INT64_MAX instead of overflowing. B must be at least 1: a range that passed GoodRange
// has a value, and a list has at least one word.
int64_t Product(int64_t A, int64_t B) { return A > INT64_MAX / B ? INT64_MAX : A * B; }

std::string At(size_t Column) { return " at column " + std::to_string(Column + 1); }

// The message in Error, and no value.
std::nullopt_t Fail(std::string& Error, std::string Message) {
  Error = std::move(Message);
  return std::nullopt;
}

// "[a-z]", "[A-Z]": one letter each side, both of one case.
bool IsLetterRange(std::string_view From, std::string_view To) {
  if (From.size() != 1 || To.size() != 1) return false;
  const auto from = static_cast<unsigned char>(From[0]);
  const auto to = static_cast<unsigned char>(To[0]);
  return std::isalpha(from) && std::isalpha(to) && (std::islower(from) != 0) == (std::islower(to) != 0);
}

}  // namespace

std::optional<TUrlGlob> TUrlGlob::Parse(std::string_view Pattern, std::string& Error) {
  TUrlGlob glob;
  const auto is_bracket = [](char C) { return C == '[' || C == ']' || C == '{' || C == '}'; };
  for (size_t i = 0; i < Pattern.size();) {
    const char c = Pattern[i];
    if (c == '\\' && i + 1 < Pattern.size() && is_bracket(Pattern[i + 1])) {
      glob.AddText(Pattern.substr(i + 1, 1));
      i += 2;
    } else if (c == '[') {
      const size_t close = Pattern.find(']', i + 1);
      if (close == std::string_view::npos) return Fail(Error, "\"[\" without \"]\"" + At(i));
      const std::string_view body = Pattern.substr(i + 1, close - i - 1);
      if (IsIpv6Literal(body)) {
        glob.AddText(Pattern.substr(i, close - i + 1));
      } else {
        std::optional<TPart> range = ReadRange(body, i, Error);
        if (!range) return std::nullopt;
        glob.AddGlob(std::move(*range));
      }
      i = close + 1;
    } else if (c == '{') {
      std::optional<TPart> list = ReadList(Pattern, i, i, Error);
      if (!list) return std::nullopt;
      glob.AddGlob(std::move(*list));
    } else if (c == ']' || c == '}') {
      return Fail(Error, std::string("\"") + c + "\" without \"" + (c == ']' ? '[' : '{') + "\"" + At(i));
    } else {
      glob.AddText(Pattern.substr(i, 1));
      ++i;
    }
  }
  return glob;
}

std::optional<TUrlGlob::TPart> TUrlGlob::ReadRange(std::string_view Body, size_t Open, std::string& Error) {
  const std::string shown = "[" + std::string(Body) + "]";
  const size_t dash = Body.find('-');
  const size_t colon = Body.find(':');
  const std::string_view from = Body.substr(0, dash);
  const std::string_view to =
      dash == std::string_view::npos ? std::string_view() : Body.substr(dash + 1, colon - dash - 1);
  int64_t step = 1;
  if (colon != std::string_view::npos &&
      (colon < dash || !ReadNumber(Body.substr(colon + 1), step) || step < 1))
    return Fail(Error, "bad step in " + shown + At(Open));
  TPart part;
  int64_t first = 0;
  int64_t last = 0;
  if (IsLetterRange(from, to)) {
    part.Kind = TPart::TKind::Letters;
    first = static_cast<unsigned char>(from[0]);
    last = static_cast<unsigned char>(to[0]);
  } else if (ReadNumber(from, first) && ReadNumber(to, last)) {
    part.Kind = TPart::TKind::Numbers;
    // "[001-100]": the start's width, as curl pads.
    if (from.size() > 1 && from[0] == '0') part.Pad = static_cast<int>(from.size());
  } else {
    return Fail(Error, "bad range " + shown + At(Open));
  }
  if (!GoodRange(first, last, step)) return Fail(Error, "bad range " + shown + At(Open));
  part.From = first;
  part.Step = step;
  part.Size = (last - first) / step + 1;
  return part;
}

std::optional<TUrlGlob::TPart> TUrlGlob::ReadList(std::string_view Pattern, size_t Open, size_t& End,
                                                  std::string& Error) {
  TPart part;
  part.Kind = TPart::TKind::List;
  part.Items.emplace_back();
  size_t j = Open + 1;
  for (;; ++j) {
    if (j >= Pattern.size()) return Fail(Error, "\"{\" without \"}\"" + At(Open));
    const char d = Pattern[j];
    if (d == '}') break;
    if (d == '{' || d == '[') return Fail(Error, "a glob inside a list" + At(j));
    if (d == ',') {
      part.Items.emplace_back();
    } else if (d == '\\' && j + 1 < Pattern.size()) {
      part.Items.back() += Pattern[++j];
    } else {
      part.Items.back() += d;
    }
  }
  part.Size = static_cast<int64_t>(part.Items.size());
  End = j + 1;
  return part;
}

void TUrlGlob::AddText(std::string_view Text) {
  if (parts_.empty() || parts_.back().Kind != TPart::TKind::Text) parts_.emplace_back();
  parts_.back().Text += Text;
}

void TUrlGlob::AddGlob(TPart Part) {
  size_ = Product(size_, Part.Size);
  ++globs_;
  parts_.push_back(std::move(Part));
}

// At counts from 0 and must be below Part.Size. UrlAt asks for globs only; the Text case completes
// the switch.
std::string TUrlGlob::Value(const TPart& Part, int64_t At) {
  switch (Part.Kind) {
    case TPart::TKind::Numbers: {
      std::string digits = std::to_string(Part.From + At * Part.Step);
      if (static_cast<int>(digits.size()) < Part.Pad)
        digits.insert(0, static_cast<size_t>(Part.Pad) - digits.size(), '0');
      return digits;
    }
    case TPart::TKind::Letters:
      return std::string(1, static_cast<char>(Part.From + At * Part.Step));
    case TPart::TKind::List:
      return Part.Items[static_cast<size_t>(At)];
    case TPart::TKind::Text:
      break;
  }
  return Part.Text;
}

std::string TUrlGlob::Text() const {
  std::string text;
  for (const TPart& part : parts_)
    if (part.Kind == TPart::TKind::Text) text += part.Text;
  return text;
}

// Reads Index as a number whose digits each have a glob's size as their base. For "{a,b}[1-3]" and
// Index 4, the range takes 4 % 3 = 1, its value 2, and leaves 4 / 3 = 1, which picks "b": the URL
// is "b2".
std::string TUrlGlob::UrlAt(int64_t Index, const std::string& Number,
                            std::vector<std::string>* Values) const {
  // The rightmost glob varies fastest: the index's digits, last glob first.
  std::vector<int64_t> at(parts_.size(), 0);
  for (size_t i = parts_.size(); i-- > 0;) {
    if (parts_[i].Kind == TPart::TKind::Text) continue;
    at[i] = Index % parts_[i].Size;
    Index /= parts_[i].Size;
  }
  static const std::string marker = "(*)";
  std::string url;
  // Cleared first, so a caller can pass the same vector for one URL after another.
  if (Values) Values->clear();
  for (size_t i = 0; i < parts_.size(); ++i) {
    const TPart& part = parts_[i];
    if (part.Kind != TPart::TKind::Text) {
      std::string value = Value(part, at[i]);
      url += value;
      if (Values) Values->push_back(std::move(value));
      continue;
    }
    // Only literal text is searched: a "(*)" that is a list's word stays as it is.
    size_t from = 0;
    for (size_t m; (m = part.Text.find(marker, from)) != std::string::npos; from = m + marker.size())
      url.append(part.Text, from, m - from).append(Number);
    url.append(part.Text, from, std::string::npos);
  }
  return url;
}

// A pattern that does not parse counts as holding no glob, and so does one whose only brackets are
// an IPv6 address.
bool HoldsGlob(std::string_view Pattern) {
  std::string ignored;
  const std::optional<TUrlGlob> glob = TUrlGlob::Parse(Pattern, ignored);
  return glob && glob->Globs() > 0;
}

}  // namespace pixreel

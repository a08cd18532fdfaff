/*
 * Builds the one-line progress text that the terminal view redraws, sized to a given number of
 * columns. ProgressLine turns a status and its rates into a list of fields, each with a rank;
 * Fitted drops the lowest ranks until the rest fits, then stretches the bar or URL into the
 * columns left over. Widths are counted in terminal columns, not bytes, because a Chinese
 * character usually takes three bytes of UTF-8 but two columns. Nothing is kept from one call to
 * the next.
 */
#include "app/cli/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

#include "base/text.h"

namespace pixreel {

namespace {

struct TWords {
  const char* Connecting;
  const char* Received;  // before the bytes; empty: none
  const char* Done;
  const char* Left;       // before a time left
  const char* Urls;       // after "8/12"
  const char* FilesRate;  // after "2.5"
};

// Filled by position, so the strings must follow the order of TWords. The empty Received makes
// ProgressLine leave that field out.
constexpr TWords kEnglish{"connecting", "", "done", "ETA", "URLs", "files/s"};
constexpr TWords kChinese{"正在连接", "已下载", "完成", "剩余", "个 URL", "个文件/秒"};

// A time left past this is no estimate worth showing.
constexpr double kLongestLeft = 100.0 * 3600.0;

// The bar's and the URL's columns: they take what the other fields leave,
// from these least ones (else they go) to the bar's most.
constexpr size_t kLeastBar = 7;
constexpr size_t kMostBar = 32;
constexpr size_t kLeastUrl = 12;

// A field of the line. Keep orders what stays when the line is too wide:
// the lowest goes first (of equals, the one further right).
struct TField {
  enum class TKind { Fixed, Bar, Url } Kind = TKind::Fixed;
  int Keep = 0;
  bool Run = false;  // of the run's part, after the head's
  std::string Text;  // Fixed: the text; Url: the URL
  double Share = 0;  // Bar: the part received, 0 to 1
};

// The code point at Text[At] and its length in bytes; a byte that starts
// no sequence counts alone.
char32_t NextCodePoint(std::string_view Text, size_t At, size_t& Length) {
  const auto lead = static_cast<unsigned char>(Text[At]);
  size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text counts as a single byte, so the loop below cannot
  // read past it.
  if (At + n > Text.size()) n = 1;
  // The shift leaves the lead byte's payload bits: for C3 A9, n is 2, C3 & 1F gives 3, and 3 << 6
  // | 29 gives E9, the code point of é.
  char32_t cp = n == 1 ? char32_t{lead} : static_cast<char32_t>(lead & (0x7FU >> n));
  for (size_t i = 1; i < n; ++i) {
    const auto byte = static_cast<unsigned char>(Text[At + i]);
    if ((byte & 0xC0) != 0x80) {
      Length = 1;
      return lead;
    }
    cp = (cp << 6) | (byte & 0x3FU);
  }
  Length = n;
  return cp;
}

// Ranges include both ends, and a code point in neither table takes one column. The characters of
// 正在连接 all lie in 4E00 to 9FFF, so the word takes 8 columns.
size_t CodePointColumns(char32_t Cp) {
  struct TRange {
    char32_t First, Last;
  };
  static constexpr TRange kNone[] = {{0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
                                     {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F}};
  static constexpr TRange kWide[] = {
      {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},  {0x4E00, 0x9FFF},
      {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},  {0xFF00, 0xFF60},
      {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD}};
  auto in = [Cp](const auto& Ranges) {
    return std::any_of(std::begin(Ranges), std::end(Ranges),
                       [Cp](const TRange& r) { return Cp >= r.First && Cp <= r.Last; });
  };
  if (in(kNone)) return 0;
  return in(kWide) ? 2 : 1;
}

// The longest start of Text that takes at most Columns.
std::string CutToColumns(std::string_view Text, size_t Columns) {
  size_t used = 0;
  size_t at = 0;
  while (at < Text.size()) {
    size_t length = 0;
    const size_t columns = CodePointColumns(NextCodePoint(Text, at, length));
    // A wide character that would straddle the limit is left out, so 正在 cut to 3 columns gives 正,
    // only 2 wide. Combining marks add 0 and stay with their base character.
    if (used + columns > Columns) break;
    used += columns;
    at += length;
  }
  return std::string(Text.substr(0, at));
}

std::string Printed(const char* Format, double Value) {
  // Longer output is cut to the buffer. The decimal sign follows the C locale, which main takes
  // from the environment.
  char text[48];
  std::snprintf(text, sizeof text, Format, Value);
  return text;
}

// "[=====>     ]" in Columns.
std::string BarText(double Share, size_t Columns) {
  // Columns must be at least 2 or this wraps around; kLeastBar ensures it. With 12 columns and a
  // share of 0.5, inside is 10: five "=", one ">" and four spaces. A full bar has no ">".
  const size_t inside = Columns - 2;
  const auto filled = static_cast<size_t>(std::clamp(Share, 0.0, 1.0) * static_cast<double>(inside));
  std::string bar = "[" + std::string(filled, '=');
  if (filled < inside) bar += '>';
  bar.append(inside - std::min(inside, filled + 1), ' ');
  return bar + "]";
}

std::string UrlText(const std::string& Url, size_t Columns) {
  if (TextColumns(Url) <= Columns) return Url;
  // The subtraction cannot wrap: a URL of up to kLeastUrl columns is given its full width and
  // returned above, and a longer one gets at least 12.
  return CutToColumns(Url, Columns - 3) + "...";
}

// The fields joined, the bar or URL in Elastic columns.
std::string Joined(const std::vector<TField>& Fields, size_t Elastic) {
  std::string line;
  bool run = false;
  for (const TField& f : Fields) {
    // The " | " appears once, before the first field of the run's part, and not at all when no
    // head field is left.
    if (!line.empty()) line += f.Run && !run ? " | " : " ";
    run = f.Run;
    switch (f.Kind) {
      case TField::TKind::Fixed:
        line += f.Text;
        break;
      case TField::TKind::Bar:
        line += BarText(f.Share, Elastic);
        break;
      case TField::TKind::Url:
        line += UrlText(f.Text, Elastic);
        break;
    }
  }
  return line;
}

// The columns the bar or URL could use at most, and needs at least.
void ElasticBounds(const std::vector<TField>& Fields, size_t& Least, size_t& Most) {
  Least = Most = 0;
  for (const TField& f : Fields) {
    if (f.Kind == TField::TKind::Bar) {
      Least = kLeastBar;
      Most = kMostBar;
    } else if (f.Kind == TField::TKind::Url) {
      Most = TextColumns(f.Text);
      Least = std::min(kLeastUrl, Most);
    }
  }
}

std::string Fitted(std::vector<TField> Fields, size_t Columns) {
  size_t least = 0;
  size_t most = 0;
  for (;;) {
    // Worked out anew each round, because the field just dropped may be the bar or URL itself,
    // which brings both bounds to 0.
    ElasticBounds(Fields, least, most);
    if (Fields.size() <= 1 || TextColumns(Joined(Fields, least)) <= Columns) break;
    auto lowest = Fields.begin();
    for (auto f = Fields.begin(); f != Fields.end(); ++f)
      if (f->Keep <= lowest->Keep) lowest = f;
    Fields.erase(lowest);
  }
  const size_t used = TextColumns(Joined(Fields, least));
  // The spare columns go to the bar or URL up to its most. With 79 columns and 60 used at a bar of
  // 7, the bar grows to 26; with 40 used it would reach 46 and is held at 32.
  const size_t elastic = used < Columns ? std::min(most, least + (Columns - used)) : least;
  std::string line = Joined(Fields, elastic);
  // The last field is never dropped, so it may still be too wide and is cut instead.
  return TextColumns(line) > Columns ? CutToColumns(line, Columns) : line;
}

std::string LeftText(const TWords& Words, double Seconds) {
  return Words.Left + (" " + DurationText(Seconds));
}

}  // namespace

size_t TextColumns(std::string_view Text) {
  size_t columns = 0;
  for (size_t at = 0; at < Text.size();) {
    size_t length = 0;
    columns += CodePointColumns(NextCodePoint(Text, at, length));
    at += length;
  }
  return columns;
}

std::string SizeText(int64_t Bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (Bytes < 1024) return IntToStr(static_cast<long long>(std::max<int64_t>(Bytes, 0))) + " B";
  double value = static_cast<double>(Bytes) / 1024.0;
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  return Printed("%.1f ", value) + kUnits[unit];
}

std::string RateText(double BytesPerSecond) {
  static const char* const kUnits[] = {"B/s", "KiB/s", "MiB/s", "GiB/s"};
  size_t unit = 0;
  while (BytesPerSecond >= 1024.0 && unit + 1 < std::size(kUnits)) {
    BytesPerSecond /= 1024.0;
    ++unit;
  }
  return Printed(unit == 0 ? "%.0f " : "%.1f ", BytesPerSecond) + kUnits[unit];
}

std::string DurationText(double Seconds) {
  // Rounded before the form is chosen, so 3599.6 becomes 1:00:00 and not 60:00; 65 gives 1:05.
  const long long s = std::llround(std::max(Seconds, 0.0));
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

std::string ProgressLine(const TRunStatus& Status, const TLineRates& Rates, bool Overall, int Width,
                         TLanguage Language) {
  const TWords& words = Language == TLanguage::Chinese ? kChinese : kEnglish;
  using TKind = TField::TKind;
  std::vector<TField> fields;
  auto fixed = [&](int Keep, std::string Text) { fields.push_back({.Keep = Keep, .Text = std::move(Text)}); };
  const std::string head = Status.Total > 0
                               ? "[" + IntToStr(Status.Current) + "/" + IntToStr(Status.Total) + "]"
                               : "[" + IntToStr(Status.Current) + "]";
  switch (Status.Activity) {
    case TRunStatus::TActivity::Connecting:
      fixed(9, head);
      fixed(6, words.Connecting);
      fields.push_back({.Kind = TKind::Url, .Keep = 7, .Text = Status.Url});
      break;
    case TRunStatus::TActivity::Receiving: {
      fixed(9, head);
      if (*words.Received != '\0') fixed(3, words.Received);
      const bool known = Status.Announced > 0;
      // With the run's part shown, a known size ranks level with the percentage, below the count
      // of ended URLs. The percentage stands further right and goes first, then the size, while
      // the count stays.
      fixed(known && Overall ? 7 : 8,
            known ? SizeText(Status.Received) + "/" + SizeText(Status.Announced) : SizeText(Status.Received));
      if (known) {
        const double share = static_cast<double>(Status.Received) / static_cast<double>(Status.Announced);
        // Rounded down, so 999 of 1000 bytes shows 99% and 100% waits for the last byte.
        fixed(7, IntToStr(static_cast<long long>(std::floor(std::clamp(share, 0.0, 1.0) * 100.0))) + "%");
        fields.push_back({.Kind = TKind::Bar, .Keep = 1, .Run = false, .Text = {}, .Share = share});
      }
      if (Rates.FileBytes) {
        fixed(5, RateText(*Rates.FileBytes));
        // With 600 bytes to go at 200 a second this is 3 seconds. It is negative, and so not
        // shown, when the size or speed is unknown, the speed is zero, or more came than was
        // announced.
        const double left = known && *Rates.FileBytes > 0
                                ? static_cast<double>(Status.Announced - Status.Received) / *Rates.FileBytes
                                : -1;
        if (left >= 0 && left < kLongestLeft) fixed(4, LeftText(words, left));
      }
      break;
    }
    case TRunStatus::TActivity::Done:
      fixed(9, words.Done);
      break;
  }
  if (Overall) {
    const TRunOverall& run = Status.Run;
    auto run_field = [&](int Keep, std::string Text) {
      fields.push_back({.Keep = Keep, .Run = true, .Text = std::move(Text)});
    };
    std::string ended = IntToStr(static_cast<long long>(run.Ended));
    if (run.Urls > 0) ended += "/" + IntToStr(static_cast<long long>(run.Urls));
    run_field(8, ended + " " + words.Urls);
    if (Rates.RunFiles) run_field(2, Printed("%.1f ", *Rates.RunFiles) + words.FilesRate);
    if (Rates.RunBytes) run_field(6, RateText(*Rates.RunBytes));
    // Estimated from files, not bytes: 8 of 12 URLs ended at 2 files a second leaves 2 seconds.
    if (run.Urls > 0 && Rates.RunFiles && *Rates.RunFiles > 0 && run.Ended < run.Urls) {
      const double left = static_cast<double>(run.Urls - run.Ended) / *Rates.RunFiles;
      if (left < kLongestLeft) run_field(6, LeftText(words, left));
    }
  }
  // One column is left free, so 80 gives 79: a line that fills the last column can wrap on some
  // terminals, and "\r" would then return to the wrong row. A width of 0 or less gives an empty
  // line.
  return Fitted(std::move(fields), static_cast<size_t>(std::max(Width - 1, 0)));
}

}  // namespace pixreel

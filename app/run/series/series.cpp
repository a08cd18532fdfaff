// The texts of a series: its URLs, the numbers put into them, and the
// progress text of a fetch.
#include "app/run/series/series.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>

#include "base/codepage.h"
#include "base/int_reader.h"
#include "base/text.h"

namespace pixreel {

namespace {

// The user's decimal separator, read without touching the global locale.
std::string DecimalSeparator() {
  static const std::string sep = [] {
    locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (!loc) return std::string(".");
    std::string s = nl_langinfo_l(RADIXCHAR, loc);
    freelocale(loc);
    return s.empty() ? std::string(".") : s;
  }();
  return sep;
}

}  // namespace

std::string ZeroPad(const std::string& Text, int Width) {
  std::string r = Text;
  while (static_cast<int>(r.size()) < Width) r.insert(r.begin(), '0');
  return r;
}

int32_t ReadCount(const std::string& Text) { return StrToIntDef(Text, 0); }

std::string NumberText(int32_t N, bool Padding, int32_t Index, int32_t Width) {
  std::string number = IntToStr(Index);
  if (Padding) number = ZeroPad(number, Width > 0 ? Width : static_cast<int>(IntToStr(N).size()));
  return number;
}

std::string UrlAt(const std::string& Pattern, int32_t N, bool Padding, int32_t Index, int32_t Width) {
  static const std::string marker = "(*)";
  const std::string number = NumberText(N, Padding, Index, Width);
  std::string url;
  size_t from = 0;
  for (size_t at; (at = Pattern.find(marker, from)) != std::string::npos; from = at + marker.size()) {
    url.append(Pattern, from, at - from);
    url += number;
  }
  url.append(Pattern, from, std::string::npos);
  return url;
}

std::string ProgressText(int32_t Current, int32_t Total, int64_t Received, int64_t ContentLength) {
  std::string head = "[" + IntToStr(Current) + "/" + IntToStr(Total) + "]";
  std::string tail;
  if (ContentLength > 0) {
    // Hundredths of a percent, rounded as "0.00%" rounds.
    const long long hundredths =
        std::llround(static_cast<double>(Received) / static_cast<double>(ContentLength) * 10000.0);
    std::string fraction = IntToStr(hundredths % 100);
    if (fraction.size() < 2) fraction.insert(fraction.begin(), '0');
    tail = "/" + IntToStr(ContentLength / 1024) + "K (" + IntToStr(hundredths / 100) + DecimalSeparator() +
           fraction + "%)";
  }
  // Composed for every 4 KiB read: convert the fixed fragment once per code
  // page, not every time.
  thread_local std::string cached_code_page, downloaded;
  if (std::string cp = CodePage(); cp != cached_code_page) {
    downloaded = CpText(" 已下载: ");
    cached_code_page = cp;
  }
  return head + downloaded + IntToStr(Received / 1024) + "K" + tail;
}

}  // namespace pixreel

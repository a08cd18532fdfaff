#include "engine/http/http_date.h"

#include <string>

#include "base/text.h"

namespace pixreel {

namespace {

bool IsLeapYear(int Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

int DaysInMonth(int Year, int Month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 1 && IsLeapYear(Year) ? 29 : kDays[Month];
}

// RFC 9110 section 5.6.7: the year ending in Digits that is not more than
// 50 years after the year of Now, the latest such.
int FullYear(int Digits, std::time_t Now) {
  std::tm now{};
  ::gmtime_r(&Now, &now);
  const int last = now.tm_year + 1900 + 50;
  return last - (last - Digits) % 100;
}

}  // namespace

std::optional<std::time_t> HttpDate(std::string_view Value, std::time_t Now) {
  const std::string v = Trim(Value);
  // strptime reads up to a NUL: what follows one would go unseen.
  if (v.empty() || v.find('\0') != std::string::npos) return std::nullopt;
  // IMF-fixdate, then the obsolete RFC 850 and asctime forms.
  static const char* const kFormats[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                         "%a %b %e %H:%M:%S %Y"};
  for (const char* format : kFormats) {
    std::tm tm{};
    const char* end = ::strptime(v.c_str(), format, &tm);
    if (!end || *end != '\0') continue;
    // strptime puts "%y" in 1969..2068 whatever the date of today.
    if (format == kFormats[1]) tm.tm_year = FullYear(tm.tm_year % 100, Now) - 1900;
    // timegm would carry 31 Feb into March.
    if (tm.tm_mday > DaysInMonth(tm.tm_year + 1900, tm.tm_mon)) return std::nullopt;
    return ::timegm(&tm);
  }
  return std::nullopt;
}

}  // namespace pixreel

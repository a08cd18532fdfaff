/*
 * Passes log texts to OnLog as UTF-16 and formats times from a pattern. TimeStamp goes through
 * FormatNow to FormatDateTime, which works in local time.
 */
#include "base/root.h"

#include <ctime>

#include "base/codepage.h"

namespace pixreel {

void TRoot::Log(const std::u16string& Text) {
  if (Logging()) OnLog(this, Text);
}

void TRoot::Log(const std::string& Text) {
  // The conversion is done only when Logging() holds, so a silent object does not pay for it.
  if (Logging()) OnLog(this, ToWide(Text));
}

std::string TRoot::FormatNow(const std::string& Pattern) {
  return FormatDateTime(Pattern, std::chrono::system_clock::now());
}

namespace {
// Widens with leading zeros but never cuts a longer number.
void Pad(std::string& out, long value, int width) {
  std::string digits = std::to_string(value);
  while (static_cast<int>(digits.size()) < width) digits.insert(digits.begin(), '0');
  out += digits;
}
}  // namespace

std::string FormatDateTime(const std::string& Pattern, std::chrono::system_clock::time_point When) {
  using namespace std::chrono;
  std::time_t secs = system_clock::to_time_t(When);
  // Stepping back keeps ms from going negative: 12.7 s rounded to 13 becomes 12 again, with 700 ms
  // left over.
  if (system_clock::from_time_t(secs) > When) --secs;  // to_time_t may round
  long ms = static_cast<long>(duration_cast<milliseconds>(When - system_clock::from_time_t(secs)).count());
  std::tm tm{};
  localtime_r(&secs, &tm);
  std::string out;
  for (size_t i = 0; i < Pattern.size();) {
    auto at = [&](const char* tok) {
      return Pattern.compare(i, std::char_traits<char>::length(tok), tok) == 0;
    };
    // Tokens are case-sensitive: "MM" is the month and "nn" the minutes. Anything else, such as
    // "mm" or a dash, is copied as it stands, one character at a time.
    if (at("yyyy")) {
      Pad(out, tm.tm_year + 1900, 4);
      i += 4;
    } else if (at("zzz")) {
      Pad(out, ms, 3);
      i += 3;
    } else if (at("MM")) {
      Pad(out, tm.tm_mon + 1, 2);
      i += 2;
    } else if (at("dd")) {
      Pad(out, tm.tm_mday, 2);
      i += 2;
    } else if (at("HH")) {
      Pad(out, tm.tm_hour, 2);
      i += 2;
    } else if (at("nn")) {
      Pad(out, tm.tm_min, 2);
      i += 2;
    } else if (at("ss")) {
      Pad(out, tm.tm_sec, 2);
      i += 2;
    } else {
      out += Pattern[i];
      ++i;
    }
  }
  return out;
}

std::string TimeStamp() { return TRoot::FormatNow("yyyyMMddHHnnsszzz"); }

}  // namespace pixreel

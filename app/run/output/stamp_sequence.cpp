/*
 * Gives out 17-digit millisecond stamps by remembering the last one in last_. Take prefers the
 * clock's stamp and Next ignores the clock, but both step past last_ through StampAfter, which
 * does the calendar arithmetic.
 */
#include "app/run/output/stamp_sequence.h"

#include <cstdio>
#include <ctime>

namespace pixreel {

namespace {

bool IsStamp(std::string_view Text) {
  if (Text.size() != 17) return false;
  for (const char c : Text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Checks neither range nor characters: callers must have passed the text through IsStamp first.
int Digits(std::string_view Text, size_t From, size_t Count) {
  int value = 0;
  for (size_t i = From; i < From + Count; ++i) value = value * 10 + (Text[i] - '0');
  return value;
}

}  // namespace

std::optional<std::string> StampAfter(std::string_view Stamp) {
  if (!IsStamp(Stamp)) return std::nullopt;
  std::tm t{};
  t.tm_year = Digits(Stamp, 0, 4) - 1900;
  t.tm_mon = Digits(Stamp, 4, 2) - 1;
  t.tm_mday = Digits(Stamp, 6, 2);
  t.tm_hour = Digits(Stamp, 8, 2);
  t.tm_min = Digits(Stamp, 10, 2);
  t.tm_sec = Digits(Stamp, 12, 2);
  int ms = Digits(Stamp, 14, 3) + 1;
  // Only a full second needs the calendar: 23:59:59.999 on 31 December becomes second 60 with ms
  // 0, which timegm normalizes to midnight of 1 January.
  if (ms == 1000) {
    ms = 0;
    // The calendar's carries, as UTC: the fields are only counted on, so
    // no zone or daylight saving moves them.
    ++t.tm_sec;
    const std::time_t at = ::timegm(&t);
    if (at == static_cast<std::time_t>(-1) || ::gmtime_r(&at, &t) == nullptr) return std::nullopt;
  }
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", t.tm_year + 1900,
                              t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms);
  // A year past 9999 would print 18 characters, which is no longer a stamp.
  if (n != 17) return std::nullopt;
  return std::string(text, 17);
}

std::string TStampSequence::Take(const std::string& Now) {
  // Returned without touching last_, so the sequence goes on from the last real stamp.
  if (!IsStamp(Now)) return Now;
  // Same-length digit strings sort as the times they stand for.
  if (last_.empty() || Now > last_) {
    last_ = Now;
  } else if (std::optional<std::string> after = StampAfter(last_)) {
    last_ = std::move(*after);
  }
  return last_;
}

std::optional<std::string> TStampSequence::Next() {
  // Before the first Take last_ is empty, which IsStamp refuses, so the result is nullopt and
  // last_ stays as it was.
  std::optional<std::string> after = StampAfter(last_);
  if (after) last_ = *after;
  return after;
}

}  // namespace pixreel

// RetryAfterSeconds over arbitrary values, and over the three date forms
// made here from a time drawn from the input. Input: 8 bytes for the time
// (little-endian), 8 for "now", then the value.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "engine/http/header_values.h"

namespace {

int64_t ReadLe(const uint8_t* data) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | data[i];
  return static_cast<int64_t>(v);
}

std::string Format(const char* format, std::time_t at) {
  std::tm tm{};
  if (!::gmtime_r(&at, &tm)) std::abort();
  char text[64];
  const size_t n = std::strftime(text, sizeof text, format, &tm);
  if (n == 0) std::abort();
  return std::string(text, n);
}

void ExpectDelay(const std::string& value, std::time_t at, std::time_t now) {
  const std::optional<double> got = pixreel::RetryAfterSeconds(value, now);
  const double want = at > now ? static_cast<double>(at - now) : 0.0;
  if (!got || *got != want) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  // 1970 to 2068: every form can name it, the two-digit year when it lies
  // within 50 years of now's (a later one reads as a century before).
  constexpr int64_t kSpan = 3124137600;  // 2069-01-01 00:00:00 UTC
  const auto at = static_cast<std::time_t>(static_cast<uint64_t>(ReadLe(data)) % kSpan);
  const auto now = static_cast<std::time_t>(static_cast<uint64_t>(ReadLe(data + 8)) % kSpan);
  ExpectDelay(Format("%a, %d %b %Y %H:%M:%S GMT", at), at, now);
  const int ahead = std::stoi(Format("%Y", at)) - std::stoi(Format("%Y", now));
  if (ahead > -50 && ahead <= 50) ExpectDelay(Format("%A, %d-%b-%y %H:%M:%S GMT", at), at, now);
  ExpectDelay(Format("%a %b %e %H:%M:%S %Y", at), at, now);
  ExpectDelay(std::to_string(at), at, 0);

  const std::string value(reinterpret_cast<const char*>(data + 16), size - 16);
  const std::optional<double> got = pixreel::RetryAfterSeconds(value, now);
  if (got && (!std::isfinite(*got) || *got < 0)) std::abort();
  // A value is the whole text: one with a letter after it is no value.
  if (pixreel::RetryAfterSeconds(value + "x", now)) std::abort();
  return 0;
}

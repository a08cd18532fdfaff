/*
 * Reads the code out of a status line and sorts codes by plain comparison, keeping no state; the
 * -1 of a failed parse falls in no status class.
 */
#include "engine/http/status_codes.h"

#include "engine/http/visitor.h"

namespace pixreel {

int32_t ParseStatusCode(std::string_view StatusLine, TStatusReading Reading) {
  if (!StatusLine.starts_with("HTTP/")) return -1;
  const size_t space = StatusLine.find(' ');
  // "HTTP/2 200" just passes: space is 6, size 10, so the three digits are there to read.
  if (space == std::string_view::npos || StatusLine.size() < space + 4) return -1;
  int32_t v = 0;
  for (char c : StatusLine.substr(space + 1, 3)) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  if (Reading == TStatusReading::DigitsOnly) return v;
  // Turns down "HTTP/1.1 2000", whose index 12 holds a fourth digit.
  if (StatusLine.size() > space + 4 && StatusLine[space + 4] != ' ') return -1;
  return v >= 100 ? v : -1;
}

bool IsInterimStatus(int32_t Code) { return Code >= 100 && Code <= 199 && Code != 101; }

bool StatusHasNoBody(int32_t Code) { return (Code >= 100 && Code <= 199) || Code == 204 || Code == 304; }

// HEAD alone decides, even when Code is -1.
bool HasNoBody(uint8_t Method, int32_t Code) { return Method == rmHead || StatusHasNoBody(Code); }

bool IsRedirectStatus(int32_t Code) {
  return Code == 301 || Code == 302 || Code == 303 || Code == 307 || Code == 308;
}

bool IsRetryStatus(int32_t Code) {
  return Code == 408 || Code == 429 || Code == 500 || Code == 502 || Code == 503 || Code == 504;
}

}  // namespace pixreel

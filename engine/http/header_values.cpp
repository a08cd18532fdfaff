#include "engine/http/header_values.h"

#include <charconv>
#include <string>

#include "base/int_reader.h"
#include "base/text.h"
#include "engine/http/http_date.h"

namespace pixreel {

std::optional<int64_t> DecimalValue(std::string_view Digits) {
  // Digits alone: from_chars by itself would take "-0".
  if (Digits.empty() || Digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), v);
  if (ec != std::errc() || end != Digits.data() + Digits.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> ContentLengthValue(std::string_view Value) {
  const std::string v = Trim(Value);
  std::string_view digits = v;
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  // Decimal in 64 bits: a length past 2^31 is a length.
  std::optional<int64_t> n = DecimalValue(digits);
  if (n && negative) n = -*n;
  if (!n) {
    if (const std::optional<int32_t> other = ReadInt32(v)) n = *other;
  }
  if (!n || *n < 0) return std::nullopt;
  return n;
}

bool IsDecimalLength(std::string_view Value) { return DecimalValue(Trim(Value)).has_value(); }

bool IsChunked(std::string_view TransferEncoding) { return SameTextAscii(Trim(TransferEncoding), "chunked"); }

std::optional<double> RetryAfterSeconds(std::string_view Value, std::time_t Now) {
  const std::string v = Trim(Value);
  if (v.empty()) return std::nullopt;
  if (auto n = DecimalValue(v)) return static_cast<double>(*n);
  const std::optional<std::time_t> at = HttpDate(v, Now);
  if (!at) return std::nullopt;
  return *at > Now ? static_cast<double>(*at - Now) : 0.0;
}

}  // namespace pixreel

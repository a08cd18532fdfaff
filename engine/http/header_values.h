#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

namespace pixreel {

// The values of the header lines that frame a body or time the next try.

// Decimal digits alone (1*DIGIT: no sign, no blanks) in 64 bits; nothing
// for any other text or past the range.
[[nodiscard]] std::optional<int64_t> DecimalValue(std::string_view Digits);

// A Content-Length value, blanks around it aside, as a count: an optional
// sign, then decimal digits in 64 bits, or hexadecimal digits after "$",
// "x" or "0x" (either case of x) in 32 bits, as ReadInt32 reads them.
// Nothing for any other text, a blank inside included, for a negative
// value, or for a decimal one past the 64-bit range.
[[nodiscard]] std::optional<int64_t> ContentLengthValue(std::string_view Value);
// Whether a Content-Length value is in HTTP's own form (RFC 9110 section
// 8.6: decimal digits, blanks around them), the only one that frames a
// body on a connection used again.
[[nodiscard]] bool IsDecimalLength(std::string_view Value);

// Whether a Transfer-Encoding value is the chunked coding, which the
// exchange undoes and which makes Content-Length no measure of the body
// (RFC 9112 section 6.3). Coding names are case-insensitive (section 7), so
// "Chunked" is chunked too; TResponse::Chunked is read here, once.
[[nodiscard]] bool IsChunked(std::string_view TransferEncoding);

// A Retry-After value (RFC 9110 section 10.2.3): delay seconds, or an HTTP
// date taken against Now (a date in the past gives 0). Nothing for a value
// that is neither.
[[nodiscard]] std::optional<double> RetryAfterSeconds(std::string_view Value, std::time_t Now);

}  // namespace pixreel

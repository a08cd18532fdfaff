#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace pixreel {

// The HTTP rules that decide what becomes of a fetch once its head is read:
// what its status means, where a redirect goes, when to try again.

// How much of a status line ParseStatusCode asks for. Strict: the three
// digits after the first space are followed by a space or the line's end,
// and give at least 100 (a response's status). DigitsOnly: three digits
// there, whatever follows them (enough for a proxy's answer to CONNECT).
enum class TStatusReading { Strict, DigitsOnly };

// The status code of a status line ("HTTP/1.1 404 Not Found" -> 404); -1
// when the line is no status line, starting with "HTTP/", as Reading has it.
[[nodiscard]] int32_t ParseStatusCode(std::string_view StatusLine,
                                      TStatusReading Reading = TStatusReading::Strict);

// An interim answer (RFC 9110 section 15.2): a 1xx but 101, which ends
// the connection's HTTP. Read and dropped before the answer it precedes.
[[nodiscard]] bool IsInterimStatus(int32_t Code);

// The statuses whose answer ends at its head, whatever its header lines
// say (RFC 9112 section 6.3): 1xx, 204 and 304. Nothing is read after the
// head, no length is due, and the connection may serve another request.
[[nodiscard]] bool StatusHasNoBody(int32_t Code);
// The same for an answer to a request of Method (a TRequestMethod): also
// every answer to HEAD.
[[nodiscard]] bool HasNoBody(uint8_t Method, int32_t Code);

// 301, 302, 303, 307 and 308: a redirect to the Location header's URL.
[[nodiscard]] bool IsRedirectStatus(int32_t Code);

// The method of the request that follows a redirect (RFC 9110 section
// 15.4): 303 turns anything but HEAD into GET; 301 and 302 turn a POST into
// GET, as every browser does; 307 and 308 keep the method.
[[nodiscard]] uint8_t RedirectMethod(int32_t Code, uint8_t Method);

// Reference resolved against Base as RFC 3986 section 5.2 has it (a
// relative Location against the URL it came from). A base without a scheme
// or an authority is taken as http, as the visitor takes it. A result
// without an authority whose path starts with "//" keeps a "/." before that
// path, so that it reads back as the same URL, not as one with a host.
[[nodiscard]] std::string ResolveReference(const std::string& Base, const std::string& Reference);

// Whether Url's scheme (RFC 3986 section 3.1, letter case aside) is http or
// https, the two the visitor speaks: the only ones a redirect may go to.
[[nodiscard]] bool HasHttpScheme(std::string_view Url);

// Whether Url has an authority with a host in it (RFC 3986 section 3.2):
// "http:/.//x" and "http:x" name none, and would be fetched from no host.
[[nodiscard]] bool HasHost(std::string_view Url);

// The Referer of a request to To that follows From (RFC 9110 section
// 10.1.3): From without its user:password@ and its fragment; empty (no
// Referer) when From is https and To is not, as browsers keep an https
// page's URL from a plain request.
[[nodiscard]] std::string RefererFor(const std::string& From, const std::string& To);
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

// The statuses worth another try: 408, 429, 500, 502, 503 and 504.
[[nodiscard]] bool IsRetryStatus(int32_t Code);

// An HTTP date (RFC 9110 section 5.6.7): an IMF-fixdate, or one of the
// obsolete RFC 850 and asctime forms, as the whole value (blanks around it
// aside), in seconds since the epoch. The RFC 850 form's two-digit year is
// the next year with those digits as of Now, unless that is more than 50
// years ahead: then the most recent past one. Nothing for any other text,
// nor for a day its month does not have (31 Feb, 29 Feb 2023).
[[nodiscard]] std::optional<std::time_t> HttpDate(std::string_view Value, std::time_t Now);

// A Retry-After value (RFC 9110 section 10.2.3): delay seconds, or an HTTP
// date taken against Now (a date in the past gives 0). Nothing for a value
// that is neither.
[[nodiscard]] std::optional<double> RetryAfterSeconds(std::string_view Value, std::time_t Now);

// The first byte position of a Content-Range value ("bytes 100-199/200" ->
// 100); -1 when it names none ("bytes */200") or is invalid (RFC 9110
// section 14.4: another shape, a last byte before the first or not before
// the complete length).
[[nodiscard]] int64_t ContentRangeStart(std::string_view Value);
// The complete length of a Content-Range value ("bytes */200" -> 200); -1
// when unknown ("/*"), absent or invalid.
[[nodiscard]] int64_t ContentRangeLength(std::string_view Value);

}  // namespace pixreel

#pragma once
#include <cstdint>
#include <string_view>

namespace pixreel {

// What a status code means to a fetch once its head is read: whether a
// body follows, whether it is a redirect, whether it is worth another try.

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

// The statuses worth another try: 408, 429, 500, 502, 503 and 504.
[[nodiscard]] bool IsRetryStatus(int32_t Code);

}  // namespace pixreel

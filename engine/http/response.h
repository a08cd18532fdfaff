#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "base/string_list.h"

namespace pixreel {

// Whether a response body came whole, and if not, why not. Each value is
// plain; when several hold, the first of this list that does is given
// (a body cut by a refused write is also short, but WriteFailed is told).
enum class TBodyEnd : uint8_t {
  HeadTooLarge,    // the head went past its bounds: nothing of it was used, no body read
  Upgraded,        // a 101 no request asked for: nothing of its head was used, no body read
  RangeRefused,    // a 206 that is not the part asked for: its body was not read
  WriteFailed,     // the sink refused the body (Begin, Resume or a write): it was cut there
  InflatedTooFar,  // a gzip body with a sink inflated past its bound: cut there
  // Fewer body bytes came than Content-Length announced: the connection
  // ended or failed early, or the body was not read at all (see NotRead).
  // Never for a status that has no body (StatusHasNoBody).
  Short,
  NotRead,        // OnHeaders declined the body, or a 416 to a range has none to read
  SocketError,    // a read of the head or the body failed (SocketError tells more)
  DecodingError,  // the chunked coding or the gzip stream stopped short of a clean end
  TimedOut,       // the fetch was cut by its time-out (Transport), with nothing else wrong
  Complete,       // the body ended as its head said (by its length, its last chunk or the close)
  NoResponse,     // no exchange took place: no connection, a URL refused, a failed tunnel
};

// What befell the connection of a fetch, whatever its answer. When several
// hold, the first of this list that does is given (a handshake cut by the
// connect time-out is ConnectTimedOut; a TLS failure also fails a socket
// call, but Tls is told).
enum class TTransportFailure : uint8_t {
  None,
  ConnectTimedOut,  // no connection (and TLS session) within the connect time-out
  FetchTimedOut,    // the fetch did not end within its time-out
  Tls,              // the TLS handshake failed (TlsFailure tells why)
  Refused,          // the peer refused the connection
  Reset,            // the peer reset the connection
  Socket,           // another socket call failed (SocketError)
  // The fetch failed before any of an answer came (no status line, no body
  // byte), and no socket call or TLS names a cause: a URL refused before
  // any connection, a proxy that did not open its tunnel.
  NoConnection,
};

// What one response says, read once by the exchange from its head and its
// body: the run asks here instead of reading header lines by name. Header
// values are the server's bytes, trimmed, never interpreted further than
// documented; empty when the header is absent.
struct TResponse {
  int32_t StatusCode = -1;  // of StatusLine; -1: no status line
  std::string StatusLine;   // as received, without its CR LF
  std::string Location;     // where a redirect goes, as sent
  // The Content-Encoding value, letter case as sent; Gzip: it is gzip
  // (letter case aside), which the exchange inflates. Coded: any coding but
  // identity, so the body's bytes as sent are not the bytes kept.
  std::string ContentEncoding;
  bool Gzip = false;
  bool Coded = false;
  // Transfer-Encoding is chunked (IsChunked): the exchange undoes it, and a
  // Content-Length is no measure of the body.
  bool Chunked = false;
  // The server takes a Range for this body: "Accept-Ranges: bytes" (letter
  // case aside), or a 206.
  bool RangesOffered = false;
  // Of the Content-Range value: the first byte, the last one and the
  // complete length, -1 each where it names none or is invalid
  // (ContentRangeStart/End/Length).
  int64_t RangeStart = -1;
  int64_t RangeEnd = -1;
  int64_t RangeTotal = -1;
  // The Retry-After value as sent; RetryDelay reads it.
  std::string RetryAfter;
  std::string ContentType;  // before any ";", trimmed
  // The Last-Modified date in seconds since the epoch (HttpDate); nothing
  // when absent or unreadable.
  std::optional<std::time_t> LastModified;
  // The ETag and Last-Modified values as sent, for an If-Range later.
  std::string ETag;
  std::string LastModifiedText;
  // The Content-Length value as ContentLengthValue reads it; -1: no usable
  // length (absent, unreadable, negative, or a chunked body).
  int64_t ContentLength = -1;
  // The server lets the connection stay open after this response: HTTP/1.1
  // without "Connection: close", or an older version with
  // "Connection: keep-alive" (RFC 9112 section 9.3), and a Content-Length,
  // if any, in decimal digits (IsDecimalLength).
  bool Persistent = false;
  // Body bytes this exchange received, as sent, never more than a positive
  // ContentLength (bytes past it are not read); counted as they come, and
  // a socket failure keeps the count (unlike the visitor's FRawBody): the
  // run's test for a short body.
  int64_t BodyBytes = 0;
  // Bytes of an earlier body that this one continues (a 206 joined to the
  // Range asked for); 0 otherwise.
  int64_t BodyOffset = 0;
  TBodyEnd Body = TBodyEnd::NoResponse;
  TTransportFailure Transport = TTransportFailure::None;
  // The first socket failure of the fetch (an errno value, kHostNotFound
  // for a name that does not resolve); 0: none. Beside any Transport: a
  // time-out may have failed a call too.
  int32_t SocketError = 0;
  // The TLS layer's words for a failed handshake; empty: none.
  std::string TlsFailure;

  // The statuses the run asks about.
  bool HasStatus() const { return StatusCode >= 0; }         // a status line was read
  bool Successful() const { return StatusCode / 100 == 2; }  // 2xx
  bool Partial() const { return StatusCode == 206; }
  // The body, or a part of it: a 200 or a 206. After any other status the
  // body is no part of the file asked for (an error page).
  bool StartsBody() const { return StatusCode == 200 || Partial(); }
  bool RangeNotSatisfiable() const { return StatusCode == 416; }
  // The server is past its load: 503 Service Unavailable, 429 Too Many
  // Requests.
  bool Overloaded() const { return StatusCode == 503 || StatusCode == 429; }

  // The fetch was cut by a time-out of its connect or of its whole.
  bool TimedOut() const {
    return Transport == TTransportFailure::ConnectTimedOut || Transport == TTransportFailure::FetchTimedOut;
  }
  bool SocketFailed() const { return SocketError != 0; }

  // The Retry-After value in seconds from Now (RFC 9110 section 10.2.3: a
  // delay, or a date, 0 for one past); nothing when absent or unreadable.
  [[nodiscard]] std::optional<double> RetryDelay(std::time_t Now) const;
};

// The head part of a response from its status line, its code and its
// header lines ("Name: value"); the body part (BodyBytes, BodyOffset,
// Body) as before any body. Body is Complete: an exchange took place.
[[nodiscard]] TResponse ResponseHead(int32_t StatusCode, const std::string& StatusLine,
                                     const TStringList& Headers);

// How the body of an exchange ended, from what befell it (TBodyEnd's order).
struct TBodyFacts {
  bool HeadTooLarge = false;
  bool Upgraded = false;
  bool RangeRefused = false;
  bool WriteFailed = false;
  bool InflatedTooFar = false;
  bool Read = false;  // the body was read (not declined, not a 416)
  // The status has no body (StatusHasNoBody): no length is due. An answer
  // to HEAD is still held to its length.
  bool NoBody = false;
  bool SocketError = false;
  bool Damaged = false;
};
[[nodiscard]] TBodyEnd BodyEndOf(const TBodyFacts& Facts, int64_t ContentLength, int64_t BodyBytes);

}  // namespace pixreel

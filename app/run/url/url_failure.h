#pragma once
#include <cstdint>
#include <string>

namespace pixreel {

struct TResponse;

// Why a URL gave no file, or a damaged one. The words of each kind are in
// one place (FailureText); they go to the memo's failure list and to the
// results file.
enum class TUrlFailureKind : uint8_t {
  None,
  FileTooLarge,      // past --max-filesize
  InflatesTooFar,    // a compressed body past the bound of inflation
  TooManyRedirects,  // past --max-redirs
  RedirectScheme,    // a Location of a scheme other than http and https
  RedirectNoHost,    // a Location that resolves to a URL without a host
  RedirectLoop,      // the same request again
  CannotResume,      // a part did not continue the bytes held, and no try is left
  HttpStatus,        // "HTTP Code"
  BodyIncomplete,    // a short body, before its bytes are counted
  EmptyBody,
  BadName,  // the -o name could not be made of the URL's values (Detail)
  // --accept-type: Detail, the answer's media type as sent (empty: none),
  // is not one of Expected, the list as given.
  UnwantedType,
  Stopped,  // no failure: the run was stopped first (the results file's reason)
  // No response, or one cut: what the try's connection says.
  ConnectTimedOut,  // after Seconds (--connect-timeout)
  TimedOut,         // after Seconds (--max-time)
  HeadTooLarge,
  Upgraded,  // a 101: the server switched to another protocol unasked
  Tls,       // Detail: the TLS layer's words
  Socket,    // Code: the errno value
  NoConnection,
  NoResponse,
  // A body kept, but not whole.
  BodyShortOf,     // Bytes of Of
  HeadDamaged,     // no status line
  ChunkedDamaged,  // the chunked coding broke off
  CodingDamaged,   // Detail: the content coding
  BodyCut,         // Bytes, with no length to compare
};

struct TUrlFailure {
  TUrlFailureKind Kind = TUrlFailureKind::None;
  // The tries made: past one, the words tell that the run gave up.
  int32_t Tries = 1;
  int32_t Code = 0;
  double Seconds = 0;
  int64_t Bytes = 0;
  int64_t Of = -1;
  std::string Detail;
  std::string Expected;

  explicit operator bool() const { return Kind != TUrlFailureKind::None; }
};

// A failure of Kind, one try, no details.
TUrlFailure UrlFailure(TUrlFailureKind Kind);

// "HTTP Code": the answer's status failed the URL, one try.
TUrlFailure StatusFailure(int32_t Code);

// The failure's words, as the user reads them.
std::string FailureText(const TUrlFailure& Failure);

// The same failure after Retries tries beyond the first.
TUrlFailure GaveUp(TUrlFailure Failure, int32_t Retries);

// Why a try gave no response (or was cut), from its record: its time-out,
// its head, its TLS session, its socket. ConnectTimeout and MaxTime are the bounds in
// seconds the words name.
TUrlFailure NoResponseOf(const TResponse& Response, double ConnectTimeout, double MaxTime);

// Why a body that ended with an error is incomplete.
TUrlFailure DamageOf(const TResponse& Response);

}  // namespace pixreel

/*
 * Turns what went wrong with a URL into a record, and that record into one line of words.
 * UrlFailure, StatusFailure, NoResponseOf and DamageOf build the record, setting just the fields
 * that the words of its kind read. GaveUp then stamps the number of tries on it, and FailureText
 * renders the result through Words. Nothing is shared between calls, so a record can be kept and
 * worded later.
 */
#include "app/run/url/url_failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/codepage.h"
#include "base/text.h"
#include "engine/http/response.h"
#include "sockets/socket_client.h"

namespace pixreel {

namespace {

// 24286 as "24,286".
std::string Grouped(int64_t Value) {
  std::string digits = std::to_string(Value < 0 ? -Value : Value);
  // Works from the right, so an insertion never moves the positions still to come: 1234567 becomes
  // "1234,567", then "1,234,567". The bound of 3 keeps a comma off the front of "123" and the
  // unsigned index from wrapping.
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return Value < 0 ? "-" + digits : digits;
}

std::string SecondsText(double Seconds) {
  char text[32];
  // %g drops trailing zeros: 30.0 gives "30 s", 2.5 gives "2.5 s".
  std::snprintf(text, sizeof text, "%g s", Seconds);
  return text;
}

// A socket failure in words, as a user reads it.
std::string ErrorWords(int32_t Code) {
  switch (Code) {
    case ECONNREFUSED:
      return "connection refused";
    case ECONNRESET:
      return "connection reset";
    case ETIMEDOUT:
      return "connection timed out";
    // A receive that waited its whole bound: the server said nothing.
    case EAGAIN:
      return "timed out (no response)";
    case EHOSTUNREACH:
      return "host unreachable";
    case ENETUNREACH:
      return "network unreachable";
    case kHostNotFound:
      return "host not found";
    default: {
      std::string text = std::strerror(Code);
      // The words may follow "gave up after 3 tries: ", so a leading ASCII capital is lowered:
      // "Broken pipe" becomes "broken pipe".
      if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
      return text;
    }
  }
}

std::string Words(const TUrlFailure& F) {
  using K = TUrlFailureKind;
  // Without a default label, a compiler that checks enum switches can point out a new kind that
  // has no words yet.
  switch (F.Kind) {
    case K::None:
      return {};
    case K::FileTooLarge:
      return "file too large";
    case K::InflatesTooFar:
      return "compressed body inflates too far";
    case K::TooManyRedirects:
      return "too many redirects";
    case K::RedirectScheme:
      return "redirect to an unsupported scheme";
    case K::RedirectNoHost:
      return "redirect to a URL without a host";
    case K::RedirectLoop:
      return "redirect loop";
    case K::CannotResume:
      return "cannot resume";
    case K::HttpStatus:
      return "HTTP " + IntToStr(F.Code);
    case K::BodyIncomplete:
      return "body incomplete";
    case K::EmptyBody:
      return "empty body";
    case K::BadName:
      return CpText(F.Detail);
    case K::UnwantedType:
      // The parentheses matter: + binds tighter than ?:, so without them an empty Detail would
      // lose the "where ... was expected" half.
      return (F.Detail.empty() ? std::string("no content type") : F.Detail) + " where " + F.Expected +
             " was expected";
    case K::Stopped:
      return "stopped";
    case K::ConnectTimedOut:
      return "connection timed out after " + SecondsText(F.Seconds);
    case K::TimedOut:
      return "timed out after " + SecondsText(F.Seconds);
    case K::HeadTooLarge:
      return "response head too large";
    case K::Upgraded:
      return "protocol switch not asked for (HTTP 101)";
    case K::Tls:
      return "TLS: " + F.Detail;
    case K::Socket:
      return ErrorWords(F.Code);
    case K::NoConnection:
      return "no connection";
    case K::NoResponse:
      return "no response";
    case K::BodyShortOf:
      return "body incomplete (" + Grouped(F.Bytes) + " of " + Grouped(F.Of) + " bytes)";
    case K::HeadDamaged:
      return "response head damaged";
    case K::ChunkedDamaged:
      return "chunked body damaged";
    case K::CodingDamaged:
      return F.Detail + " body damaged";
    case K::BodyCut:
      return "body incomplete (" + Grouped(F.Bytes) + " bytes)";
  }
  return {};
}

}  // namespace

TUrlFailure UrlFailure(TUrlFailureKind Kind) {
  TUrlFailure failure;
  failure.Kind = Kind;
  return failure;
}

TUrlFailure StatusFailure(int32_t Code) {
  TUrlFailure failure = UrlFailure(TUrlFailureKind::HttpStatus);
  failure.Code = Code;
  return failure;
}

std::string FailureText(const TUrlFailure& Failure) {
  std::string words = Words(Failure);
  // A single try gets no prefix; with Tries at 3 a status failure reads "gave up after 3 tries:
  // HTTP 503".
  if (Failure.Tries <= 1) return words;
  return "gave up after " + IntToStr(Failure.Tries) + " tries: " + words;
}

TUrlFailure GaveUp(TUrlFailure Failure, int32_t Retries) {
  // Set, not added to: 2 retries give 3 tries, however often this is applied.
  Failure.Tries = Retries + 1;
  return Failure;
}

TUrlFailure NoResponseOf(const TResponse& Response, double ConnectTimeout, double MaxTime) {
  using K = TUrlFailureKind;
  using T = TTransportFailure;
  TUrlFailure failure;
  // The order decides when several conditions hold: a time-out outranks the state of the head, and
  // a TLS failure outranks a socket error, whose errno would say less.
  if (Response.Transport == T::ConnectTimedOut) {
    failure.Kind = K::ConnectTimedOut;
    failure.Seconds = ConnectTimeout;
  } else if (Response.Transport == T::FetchTimedOut) {
    failure.Kind = K::TimedOut;
    failure.Seconds = MaxTime;
  } else if (Response.Body == TBodyEnd::HeadTooLarge) {
    failure.Kind = K::HeadTooLarge;
  } else if (Response.Body == TBodyEnd::Upgraded) {
    failure.Kind = K::Upgraded;
  } else if (Response.Transport == T::Tls) {
    failure.Kind = K::Tls;
    failure.Detail = Response.TlsFailure;
  } else if (Response.SocketFailed()) {
    failure.Kind = K::Socket;
    failure.Code = Response.SocketError;
  } else {
    failure.Kind = Response.Transport == T::NoConnection ? K::NoConnection : K::NoResponse;
  }
  return failure;
}

TUrlFailure DamageOf(const TResponse& Response) {
  using K = TUrlFailureKind;
  // Counted from the start of the whole body, not of this response: 500 bytes received from offset
  // 1000 give 1500.
  const int64_t got = Response.BodyOffset + Response.BodyBytes;
  TUrlFailure failure = UrlFailure(K::BodyCut);
  failure.Bytes = got;
  if (Response.Body == TBodyEnd::Short) {
    failure.Kind = K::BodyShortOf;
    // The announced length covers just this response, so the offset is added here too: 1000 + 4000
    // reads "1,500 of 5,000 bytes".
    failure.Of = Response.BodyOffset + Response.ContentLength;
  } else if (Response.StatusCode < 0) {
    failure = UrlFailure(K::HeadDamaged);
  } else if (Response.Chunked) {
    // Tested before the content coding, so a body that is both chunked and coded is reported as
    // chunked damage. The fresh record drops the byte count, which these words don't use.
    failure = UrlFailure(K::ChunkedDamaged);
  } else if (Response.Coded) {
    failure = UrlFailure(K::CodingDamaged);
    failure.Detail = Response.ContentEncoding;
  }
  return failure;
}

}  // namespace pixreel

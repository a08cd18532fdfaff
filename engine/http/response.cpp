#include "engine/http/response.h"

#include <ctime>

#include "base/text.h"
#include "engine/http/content_range.h"
#include "engine/http/header_values.h"
#include "engine/http/http_date.h"

namespace pixreel {

namespace {

// Whether the Connection header lines name Token (letter case aside).
bool ConnectionNames(const TStringList& Headers, std::string_view Token) {
  // A Connection line without the token does not end the search, since a later one may name it.
  for (size_t i = 0; i < Headers.Count(); ++i) {
    const std::string& line = Headers[i];
    const size_t colon = line.find(':');
    if (colon == std::string::npos ||
        !SameTextAscii(Trim(std::string_view(line).substr(0, colon)), "Connection"))
      continue;
    std::string_view list = std::string_view(line).substr(colon + 1);
    while (!list.empty()) {
      // At the last item comma is npos, and substr then takes all that is left.
      const size_t comma = list.find(',');
      if (SameTextAscii(Trim(list.substr(0, comma)), Token)) return true;
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  return false;
}

bool Persistent(const std::string& StatusLine, const TStringList& Headers) {
  // Tested first, so "close" wins when "keep-alive" is named as well.
  if (ConnectionNames(Headers, "close")) return false;
  // The blank after the version makes it match whole: "HTTP/1.10 " does not pass.
  return StatusLine.starts_with("HTTP/1.1 ") || ConnectionNames(Headers, "keep-alive");
}

}  // namespace

std::optional<double> TResponse::RetryDelay(std::time_t Now) const {
  return RetryAfterSeconds(RetryAfter, Now);
}

TResponse ResponseHead(int32_t StatusCode, const std::string& StatusLine, const TStringList& Headers) {
  TResponse r;
  r.StatusCode = StatusCode;
  r.StatusLine = StatusLine;
  r.Location = Trim(Headers.Value("Location"));
  r.ContentEncoding = Trim(Headers.Value("Content-Encoding"));
  r.Gzip = SameTextAscii(r.ContentEncoding, "gzip");
  r.Coded = !r.ContentEncoding.empty() && !SameTextAscii(r.ContentEncoding, "identity");
  r.Chunked = IsChunked(Headers.Value("Transfer-Encoding"));
  r.RangesOffered = StatusCode == 206 || SameTextAscii(Trim(Headers.Value("Accept-Ranges")), "bytes");
  const std::string range = Headers.Value("Content-Range");
  r.RangeStart = ContentRangeStart(range);
  r.RangeEnd = ContentRangeEnd(range);
  r.RangeTotal = ContentRangeLength(range);
  r.RetryAfter = Headers.Value("Retry-After");
  r.ContentType = Trim(Headers.Value("Content-Type"));
  if (size_t semi = r.ContentType.find(';'); semi != std::string::npos) r.ContentType.resize(semi);
  // Today's date places a two-digit year.
  r.LastModified = HttpDate(Headers.Value("Last-Modified"), std::time(nullptr));
  r.ETag = Trim(Headers.Value("ETag"));
  r.LastModifiedText = Trim(Headers.Value("Last-Modified"));
  // A chunked body ends with its last chunk, whatever a length says.
  const std::string length = Headers.Value("Content-Length");
  r.ContentLength = r.Chunked ? -1 : ContentLengthValue(length).value_or(-1);
  // A length in another form than digits is read, but not trusted to tell
  // where the next answer begins.
  r.Persistent = Persistent(StatusLine, Headers) && (Trim(length).empty() || IsDecimalLength(length));
  r.Body = TBodyEnd::Complete;
  return r;
}

TBodyEnd BodyEndOf(const TBodyFacts& Facts, int64_t ContentLength, int64_t BodyBytes) {
  if (Facts.HeadTooLarge) return TBodyEnd::HeadTooLarge;
  if (Facts.Upgraded) return TBodyEnd::Upgraded;
  if (Facts.RangeRefused) return TBodyEnd::RangeRefused;
  if (Facts.WriteFailed) return TBodyEnd::WriteFailed;
  if (Facts.InflatedTooFar) return TBodyEnd::InflatedTooFar;
  // Bytes as sent, not as decoded: a coded body may inflate to less than
  // its announced length.
  if (!Facts.NoBody && ContentLength > 0 && BodyBytes < ContentLength) return TBodyEnd::Short;
  if (!Facts.Read) return TBodyEnd::NotRead;
  if (Facts.SocketError) return TBodyEnd::SocketError;
  if (Facts.Damaged) return TBodyEnd::DecodingError;
  return TBodyEnd::Complete;
}

}  // namespace pixreel

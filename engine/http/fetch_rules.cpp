#include "engine/http/fetch_rules.h"

#include <charconv>
#include <cstring>

#include "base/int_reader.h"
#include "base/split_url.h"
#include "base/text.h"
#include "engine/http/visitor.h"

namespace pixreel {

namespace {

// The five components of RFC 3986 appendix B; a component that is absent
// differs from one that is empty ("http://h?" has an empty query).
struct TUriParts {
  std::optional<std::string> Scheme, Authority, Query, Fragment;
  std::string Path;
};

TUriParts SplitUri(std::string_view s) {
  TUriParts u;
  if (size_t colon = s.find_first_of(":/?#");
      colon != std::string_view::npos && colon > 0 && s[colon] == ':') {
    u.Scheme = std::string(s.substr(0, colon));
    s.remove_prefix(colon + 1);
  }
  if (s.starts_with("//")) {
    s.remove_prefix(2);
    const size_t end = s.find_first_of("/?#");
    u.Authority = std::string(s.substr(0, end));
    s.remove_prefix(end == std::string_view::npos ? s.size() : end);
  }
  if (size_t hash = s.find('#'); hash != std::string_view::npos) {
    u.Fragment = std::string(s.substr(hash + 1));
    s = s.substr(0, hash);
  }
  if (size_t q = s.find('?'); q != std::string_view::npos) {
    u.Query = std::string(s.substr(q + 1));
    s = s.substr(0, q);
  }
  u.Path = std::string(s);
  return u;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.erase(0, 3);
    } else if (in.starts_with("./") || in.starts_with("/./")) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string("/") : in.substr(3);
      const size_t last = out.rfind('/');
      out.resize(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      const size_t next = in.find('/', 1);
      out += in.substr(0, next);
      in.erase(0, next == std::string::npos ? in.size() : next);
    }
  }
  return out;
}

// RFC 3986 section 5.2.3.
std::string MergePaths(const TUriParts& Base, const std::string& Path) {
  if (Base.Authority && Base.Path.empty()) return "/" + Path;
  const size_t slash = Base.Path.rfind('/');
  return slash == std::string::npos ? Path : Base.Path.substr(0, slash + 1) + Path;
}

std::string Compose(const TUriParts& u) {
  std::string s;
  if (u.Scheme) s += *u.Scheme + ":";
  if (u.Authority) s += "//" + *u.Authority;
  // A path that starts with "//" would read back as an authority (RFC 3986
  // section 3.3): "/." before it keeps it a path and names the same one.
  if (!u.Authority && u.Path.starts_with("//")) s += "/.";
  s += u.Path;
  if (u.Query) s += "?" + *u.Query;
  if (u.Fragment) s += "#" + *u.Fragment;
  return s;
}

// Decimal digits only (1*DIGIT), no sign: from_chars alone would take "-0".
std::optional<int64_t> ReadDecimal(std::string_view s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A Content-Range value as RFC 9110 section 14.4 has it: "bytes" (letter
// case aside), a space, then "first-last/complete", "first-last/*" or
// "*/complete". A range whose last byte lies before its first or not
// before the complete length is invalid (section 15.3.7.1: not to be
// joined), as is any other shape; -1 stands for what the value leaves out.
struct TContentRange {
  int64_t First = -1;
  int64_t Length = -1;
};

std::optional<TContentRange> ReadContentRange(std::string_view Value) {
  const std::string v = Trim(Value);
  std::string_view s = v;
  if (!SameTextAscii(s.substr(0, 6), "bytes ")) return std::nullopt;
  s.remove_prefix(6);
  const size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = s.substr(0, slash);
  const std::string_view complete = s.substr(slash + 1);
  TContentRange r;
  if (complete != "*") {
    const std::optional<int64_t> length = ReadDecimal(complete);
    if (!length) return std::nullopt;
    r.Length = *length;
  }
  if (range == "*") return r.Length >= 0 ? std::optional(r) : std::nullopt;
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::optional<int64_t> first = ReadDecimal(range.substr(0, dash));
  const std::optional<int64_t> last = ReadDecimal(range.substr(dash + 1));
  if (!first || !last || *last < *first || (r.Length >= 0 && *last >= r.Length)) return std::nullopt;
  r.First = *first;
  return r;
}

}  // namespace

int32_t ParseStatusCode(std::string_view StatusLine, TStatusReading Reading) {
  if (!StatusLine.starts_with("HTTP/")) return -1;
  const size_t space = StatusLine.find(' ');
  if (space == std::string_view::npos || StatusLine.size() < space + 4) return -1;
  int32_t v = 0;
  for (char c : StatusLine.substr(space + 1, 3)) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  if (Reading == TStatusReading::DigitsOnly) return v;
  if (StatusLine.size() > space + 4 && StatusLine[space + 4] != ' ') return -1;
  return v >= 100 ? v : -1;
}

bool IsInterimStatus(int32_t Code) { return Code >= 100 && Code <= 199 && Code != 101; }

bool StatusHasNoBody(int32_t Code) { return (Code >= 100 && Code <= 199) || Code == 204 || Code == 304; }

bool HasNoBody(uint8_t Method, int32_t Code) { return Method == rmHead || StatusHasNoBody(Code); }

bool IsRedirectStatus(int32_t Code) {
  return Code == 301 || Code == 302 || Code == 303 || Code == 307 || Code == 308;
}

uint8_t RedirectMethod(int32_t Code, uint8_t Method) {
  if (Code == 303 && Method != rmHead) return rmGet;
  if ((Code == 301 || Code == 302) && Method == rmPost) return rmGet;
  return Method;
}

std::string ResolveReference(const std::string& Base, const std::string& Reference) {
  // A base without both a scheme and an authority is a URL as typed
  // ("h:81/g", "h/p?u=http://x"): "://" elsewhere in it names neither.
  const std::string typed = Trim(Base);
  TUriParts base = SplitUri(typed);
  if (!base.Scheme || !base.Authority) base = SplitUri("http://" + typed);
  const TUriParts r = SplitUri(Reference);
  TUriParts t;
  if (r.Scheme) {
    t = r;
    t.Path = RemoveDotSegments(r.Path);
  } else {
    if (r.Authority) {
      t.Authority = r.Authority;
      t.Path = RemoveDotSegments(r.Path);
      t.Query = r.Query;
    } else {
      if (r.Path.empty()) {
        t.Path = base.Path;
        t.Query = r.Query ? r.Query : base.Query;
      } else {
        t.Path = RemoveDotSegments(r.Path.starts_with('/') ? r.Path : MergePaths(base, r.Path));
        t.Query = r.Query;
      }
      t.Authority = base.Authority;
    }
    t.Scheme = base.Scheme;
  }
  t.Fragment = r.Fragment;
  // An http URL names its root as "/".
  if (t.Authority && t.Path.empty()) t.Path = "/";
  return Compose(t);
}

bool HasHttpScheme(std::string_view Url) {
  const std::optional<std::string> scheme = SplitUri(Url).Scheme;
  return scheme && (SameTextAscii(*scheme, "http") || SameTextAscii(*scheme, "https"));
}

bool HasHost(std::string_view Url) {
  const std::optional<std::string> authority = SplitUri(Url).Authority;
  // The host as SplitUrl reads it, the one the fetch would go to.
  return authority && !SplitAuthority(*authority).Host.empty();
}

std::string RefererFor(const std::string& From, const std::string& To) {
  if (SplitUrl(From).Protocol == "https" && SplitUrl(To).Protocol != "https") return std::string();
  std::string referer = From.substr(0, From.find('#'));
  // The userinfo as SplitUrl finds it, with its "@".
  const TAuthority authority = SplitAuthority(UrlAuthority(referer));
  if (authority.UserInfo)
    referer.erase(static_cast<size_t>(authority.UserInfo->data() - referer.data()),
                  authority.UserInfo->size() + 1);
  return referer;
}

bool IsRetryStatus(int32_t Code) {
  return Code == 408 || Code == 429 || Code == 500 || Code == 502 || Code == 503 || Code == 504;
}

namespace {

bool IsLeapYear(int Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

int DaysInMonth(int Year, int Month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 1 && IsLeapYear(Year) ? 29 : kDays[Month];
}

// RFC 9110 section 5.6.7: the year ending in Digits that is not more than
// 50 years after the year of Now, the latest such.
int FullYear(int Digits, std::time_t Now) {
  std::tm now{};
  ::gmtime_r(&Now, &now);
  const int last = now.tm_year + 1900 + 50;
  return last - (last - Digits) % 100;
}

}  // namespace

std::optional<std::time_t> HttpDate(std::string_view Value, std::time_t Now) {
  const std::string v = Trim(Value);
  // strptime reads up to a NUL: what follows one would go unseen.
  if (v.empty() || v.find('\0') != std::string::npos) return std::nullopt;
  // IMF-fixdate, then the obsolete RFC 850 and asctime forms.
  static const char* const kFormats[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                         "%a %b %e %H:%M:%S %Y"};
  for (const char* format : kFormats) {
    std::tm tm{};
    const char* end = ::strptime(v.c_str(), format, &tm);
    if (!end || *end != '\0') continue;
    // strptime puts "%y" in 1969..2068 whatever the date of today.
    if (format == kFormats[1]) tm.tm_year = FullYear(tm.tm_year % 100, Now) - 1900;
    // timegm would carry 31 Feb into March.
    if (tm.tm_mday > DaysInMonth(tm.tm_year + 1900, tm.tm_mon)) return std::nullopt;
    return ::timegm(&tm);
  }
  return std::nullopt;
}

std::optional<double> RetryAfterSeconds(std::string_view Value, std::time_t Now) {
  const std::string v = Trim(Value);
  if (v.empty()) return std::nullopt;
  if (auto n = ReadDecimal(v)) return static_cast<double>(*n);
  const std::optional<std::time_t> at = HttpDate(v, Now);
  if (!at) return std::nullopt;
  return *at > Now ? static_cast<double>(*at - Now) : 0.0;
}

std::optional<int64_t> ContentLengthValue(std::string_view Value) {
  const std::string v = Trim(Value);
  std::string_view digits = v;
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  // Decimal in 64 bits: a length past 2^31 is a length.
  std::optional<int64_t> n = ReadDecimal(digits);
  if (n && negative) n = -*n;
  if (!n) {
    if (const std::optional<int32_t> other = ReadInt32(v)) n = *other;
  }
  if (!n || *n < 0) return std::nullopt;
  return n;
}

bool IsDecimalLength(std::string_view Value) { return ReadDecimal(Trim(Value)).has_value(); }

bool IsChunked(std::string_view TransferEncoding) { return SameTextAscii(Trim(TransferEncoding), "chunked"); }

int64_t ContentRangeStart(std::string_view Value) {
  const std::optional<TContentRange> range = ReadContentRange(Value);
  return range ? range->First : -1;
}

int64_t ContentRangeLength(std::string_view Value) {
  const std::optional<TContentRange> range = ReadContentRange(Value);
  return range ? range->Length : -1;
}

}  // namespace pixreel

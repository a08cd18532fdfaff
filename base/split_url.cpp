#include "base/split_url.h"

#include <algorithm>

#include "base/text.h"

namespace pixreel {

namespace {

// The parts of a URL as views, before any trimming.
struct TUrlViews {
  std::optional<std::string_view> Protocol;
  std::string_view Authority;
  std::optional<std::string_view> Path;
  std::string_view Query;
};

TUrlViews ViewUrl(std::string_view Url) {
  // '#', '?', ':' and '/' lie below 0x40, so a byte search cannot match
  // inside a double-byte character of UTF-8, GBK, Big5 or Shift-JIS.
  TUrlViews v;
  std::string_view rest = Url;
  // The fragment is the client's own (RFC 3986 section 3.5): it ends the
  // URL wherever it starts, before a query too, and is never sent.
  if (size_t h = rest.find('#'); h != std::string_view::npos) rest = rest.substr(0, h);
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    v.Query = rest.substr(q);
    rest = rest.substr(0, q);
  }
  if (size_t p = rest.find("://"); p != std::string_view::npos) {
    v.Protocol = rest.substr(0, p);
    rest = rest.substr(p + 3);
  }
  if (size_t s = rest.find('/'); s != std::string_view::npos) {
    v.Path = rest.substr(s);
    rest = rest.substr(0, s);
  }
  v.Authority = rest;
  return v;
}

}  // namespace

TAuthority SplitAuthority(std::string_view Authority) {
  TAuthority a;
  a.HostAndPort = Authority;
  if (size_t at = Authority.rfind('@'); at != std::string_view::npos) {
    a.UserInfo = Authority.substr(0, at);
    a.HostAndPort = Authority.substr(at + 1);
  }
  const std::string_view text = TrimmedView(a.HostAndPort);
  if (size_t close = text.find(']'); text.starts_with('[') && close != std::string_view::npos) {
    a.Bracketed = true;
    a.Host = text.substr(1, close - 1);
    a.AfterHost = text.substr(close + 1);
  } else {
    const size_t colon = std::min(text.find(':'), text.size());
    a.Host = text.substr(0, colon);
    a.AfterHost = text.substr(colon);
  }
  return a;
}

std::string_view UrlAuthority(std::string_view Url) { return ViewUrl(Url).Authority; }

std::optional<std::string_view> UrlScheme(std::string_view Url) { return ViewUrl(Url).Protocol; }

TBrowserAddress SplitUrl(std::string_view Url) {
  const TUrlViews v = ViewUrl(Url);
  const TAuthority authority = SplitAuthority(v.Authority);
  TBrowserAddress a;
  a.Protocol = LowerAscii(Trim(v.Protocol.value_or("http")));
  a.Host = LowerAscii(Trim(authority.Host));
  // "[::1]x" names the port "x", as "h:x" does: it is refused as no number.
  const std::string after = Trim(authority.AfterHost);
  a.Port = LowerAscii(Trim(after.empty() ? std::string_view("80")
                                         : std::string_view(after).substr(after.starts_with(':') ? 1 : 0)));
  a.Path = Trim(v.Path.value_or("/"));
  a.Query = Trim(v.Query);
  if (authority.UserInfo) a.UserInfo = Trim(*authority.UserInfo);
  return a;
}

}  // namespace pixreel

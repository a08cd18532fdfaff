#include "base/split_url.h"

#include "base/text.h"

namespace pixreel {

TBrowserAddress SplitUrl(std::string_view Url) {
  // '?', ':' and '/' lie below 0x40, so a byte search cannot match inside a
  // double-byte character of UTF-8, GBK, Big5 or Shift-JIS.
  TBrowserAddress a;
  a.Protocol = "http";
  a.Port = "80";
  std::string_view rest = Url;

  // The fragment is the client's own (RFC 3986 section 3.5): it ends the
  // URL wherever it starts, before a query too, and is never sent.
  if (size_t h = rest.find('#'); h != std::string_view::npos) rest = rest.substr(0, h);
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    a.Query = std::string(rest.substr(q));
    rest = rest.substr(0, q);
  }
  if (size_t p = rest.find("://"); p != std::string_view::npos) {
    a.Protocol = std::string(rest.substr(0, p));
    rest = rest.substr(p + 3);
  } else {
    a.Protocol = "http";
  }
  if (size_t s = rest.find('/'); s != std::string_view::npos) {
    a.Path = std::string(rest.substr(s));
    rest = rest.substr(0, s);
  } else {
    a.Path = "/";
  }
  // Userinfo ends at the authority's last "@" (RFC 3986 section 3.2.1).
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) {
    a.UserInfo = Trim(rest.substr(0, at));
    rest = rest.substr(at + 1);
  }
  // An IPv6 literal stands in brackets (RFC 3986 section 3.2.2): its
  // colons are none of the port's.
  const std::string authority = Trim(rest);
  if (size_t close = authority.find(']'); authority.starts_with('[') && close != std::string::npos) {
    a.Host = authority.substr(1, close - 1);
    const std::string after = Trim(std::string_view(authority).substr(close + 1));
    a.Port = after.empty() ? "80" : after.starts_with(':') ? after.substr(1) : after;
  } else if (size_t c = rest.find(':'); c != std::string_view::npos) {
    a.Port = std::string(rest.substr(c + 1));
    a.Host = std::string(rest.substr(0, c));
  } else {
    a.Port = "80";
    a.Host = std::string(rest);
  }
  a.Protocol = LowerAscii(Trim(a.Protocol));
  a.Host = LowerAscii(Trim(a.Host));
  a.Port = LowerAscii(Trim(a.Port));
  a.Path = Trim(a.Path);
  a.Query = Trim(a.Query);
  return a;
}

}  // namespace pixreel

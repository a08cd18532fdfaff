// The origin of a fetch: where its URL goes (host, port), the basic
// credentials of its userinfo, and its preparation.
#include "engine/http/visitor.h"

#include <openssl/evp.h>

#include <optional>
#include <vector>

#include "base/escapes.h"
#include "base/text.h"
#include "engine/http/idn_host.h"

namespace pixreel {

namespace {

// Whether the URL's authority names a port: text after the host, past a
// ":" that starts it. Blanks before that ":" count as text ("[::1] :"
// names a port, which SplitUrl reads as empty and the fetch refuses).
bool GivesPort(const std::string& url) {
  std::string_view after = SplitAuthority(UrlAuthority(url)).AfterHost;
  if (after.starts_with(':')) after.remove_prefix(1);
  return !Trim(after).empty();
}

// A port as RFC 3986 section 3.2.3 has it, decimal digits only, and one a
// connection can use: 1 to 65535.
std::optional<int32_t> PortNumber(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int32_t port = 0;
  for (char c : text) {
    port = port * 10 + (c - '0');
    if (port > 65535) return std::nullopt;
  }
  if (port == 0) return std::nullopt;
  return port;
}

std::string Base64(const std::string& bytes) {
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

// Basic credentials of a URL's userinfo (RFC 7617): the user is what comes
// before the first ":", the password the rest; both may be percent-encoded.
std::string BasicAuthorization(std::string_view userinfo) {
  const size_t colon = userinfo.find(':');
  std::string user = PercentDecoded(userinfo.substr(0, colon));
  std::string password =
      colon == std::string_view::npos ? std::string() : PercentDecoded(userinfo.substr(colon + 1));
  return "Basic " + Base64(user + ":" + password);
}

// The origin a fetch of the URL connects to, and the log line that
// refuses the URL when it cannot be fetched as it stands (empty: none).
TOrigin TargetOf(const std::string& Url, const TBrowserAddress& a, std::string& Error) {
  TOrigin origin{a.Protocol, a.Host, 0};
  Error.clear();
  // The resolver and the Host line take a name in ASCII (RFC 5890).
  if (std::optional<std::string> ascii = HostToAscii(origin.Host))
    origin.Host = std::move(*ascii);
  else
    Error = "[ERROR] Invalid host name.";
  // https asks for a verified, encrypted peer: TLS on its port, 443 by
  // default. Every other protocol is plain HTTP.
  if (!GivesPort(Url)) {
    origin.Port = a.Protocol == "https" ? 443 : 80;
  } else if (auto port = PortNumber(a.Port)) {
    origin.Port = *port;
  } else {
    // Not to be guessed at: such a port would be fetched from 80, or from
    // its low 16 bits.
    Error = "[ERROR] Invalid port: " + a.Port;
  }
  return origin;
}

}  // namespace

TOrigin TVisitor::OriginOf(const std::string& Url) {
  std::string error;
  return TargetOf(Url, SplitUrl(Url), error);
}

std::string TVisitor::CookiesFor(const std::string& Url) {
  const std::string host = OriginOf(Url).Host;
  if (host.empty()) return std::string();
  auto jar_lock = FCookieJar->Lock();
  TStringList* cookies = FCookieJar->HostCookies(host);
  return cookies ? CookieString(*cookies) : std::string();
}

void TVisitor::Prepare(const std::string& Url) {
  TBrowserAddress a = SplitUrl(Url);
  FUrl = Url;
  const TOrigin origin = TargetOf(Url, a, url_error_);
  FHost = origin.Host;
  FSecure = origin.Scheme == "https";
  FPort = origin.Port;
  FRequestPath = a.Path + a.Query;
  FAuthorization = a.UserInfo.empty() ? std::string() : BasicAuthorization(a.UserInfo);
  const bool logging = Logging();
  if (logging) {
    Log("RemoteHost: " + FHost);
    Log("Port: " + IntToStr(FPort));
    Log("Path: " + FRequestPath);
  }
  FCookieText.clear();
  bool listed = false;
  {
    auto jar_lock = FCookieJar->Lock();
    if (TStringList* cookies = FCookieJar->HostCookies(FHost)) {
      FCookieText = CookieString(*cookies);
      listed = true;
    }
  }
  if (!logging) return;
  if (!listed) Log("Null: " + FClient->RemoteHost());
  Log("Cookie: " + FCookieText);
}

std::string TVisitor::HostForm() const {
  // Only an IPv6 address holds a colon; it goes in brackets (RFC 9110
  // section 7.2, RFC 3986 section 3.2.2).
  return FHost.find(':') == std::string::npos ? FHost : "[" + FHost + "]";
}

}  // namespace pixreel

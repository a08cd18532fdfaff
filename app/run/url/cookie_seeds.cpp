#include "app/run/url/cookie_seeds.h"

#include "engine/http/visitor.h"

namespace pixreel {

void TCookieSeeds::Start(std::vector<TGivenCookie> Cookies) {
  cookies_ = std::move(Cookies);
  given_to_.clear();
}

void TCookieSeeds::GiveFor(const std::string& Url, TRoom& Jar) {
  if (cookies_.empty()) return;
  // The host as the visitor splits it, so the jar's list is the one it sends.
  const TBrowserAddress address = TVisitor::SplitUrl(Url);
  const bool https = address.Protocol == "https";
  for (bool secure : {false, true}) {
    if (secure && !https) break;
    if (!given_to_.emplace(address.Host, secure).second) continue;
    std::vector<TGivenCookie> cookies;
    for (const TGivenCookie& c : cookies_)
      if (c.Secure == secure) cookies.push_back(c);
    StoreGivenCookies(Jar, address.Host, https, cookies);
  }
}

}  // namespace pixreel

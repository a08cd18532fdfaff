#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/root.h"
#include "base/string_list.h"

namespace pixreel {

// The cookie jar: one cookie list ("name=value" lines) per host name. It
// keeps no expiry, domain or path; a cookie lives until a server sets it to
// an empty value, until the host's list is full and it is the oldest, or
// until the jar is cleared. Several visitors, each on its own thread, may
// share one jar: each of them holds Lock() across a look-up and every use of
// the list it returns.
class TRoom : public TRoot {
 public:
  // Browsers keep at least 50 cookies per domain and 4096 bytes per cookie
  // (RFC 6265 section 6.1); 180 per host is what Chromium keeps.
  static constexpr size_t kMaxCookiesPerHost = 180;
  static constexpr size_t kMaxCookieBytes = 4096;  // name and value together

  TRoom() = default;
  ~TRoom() override { Clear(); }

  // The host's list, created empty on first use; nullptr for an empty host.
  // Both the host look-up and the list's name look-ups are hashed.
  TStringList* HostCookies(const std::string& Host);
  void Clear();

  // Stores a cookie from a Set-Cookie line in a host's list: a non-empty
  // value replaces the cookie of that name in place (it keeps its age) or is
  // appended, and a full list then drops its oldest cookie, the first line;
  // an empty value removes the cookie. A cookie whose name and value exceed
  // kMaxCookieBytes is ignored.
  static void StoreCookie(TStringList& Cookies, std::string_view Name, std::string_view Value);

  // Guards the whole jar (HostCookies creates lists as it looks up, and the
  // lists it returns are read and changed in place).
  [[nodiscard]] std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mu_); }

  // Host names in the order first asked for.
  TStringList FHosts{'='};

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<TStringList>> lists_;     // parallel to FHosts
  std::unordered_map<std::string, size_t> host_index_;  // lower-cased host -> line of FHosts
};

// Each line followed by ";", the last ";" removed: a=1;b=2.
std::string CookieString(const TStringList& Cookies);

}  // namespace pixreel

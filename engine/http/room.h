#pragma once
#include <memory>
#include <string>
#include <vector>

#include "base/root.h"
#include "base/string_list.h"

namespace pixreel {

// The cookie jar: one cookie list ("name=value" lines) per host name. It
// keeps no expiry, domain or path; a cookie lives until a server sets it to
// an empty value or the jar is cleared.
class TRoom : public TRoot {
 public:
  TRoom() = default;
  ~TRoom() override { Clear(); }

  // The host's list, created empty on first use; nullptr for an empty host.
  TStringList* HostCookies(const std::string& Host);
  void Clear();

  // Host names in the order first asked for.
  TStringList FHosts{'='};

 private:
  std::vector<std::unique_ptr<TStringList>> lists_;  // parallel to FHosts
};

// Each line followed by ";", the last ";" removed: a=1;b=2.
std::string CookieString(const TStringList& Cookies);

}  // namespace pixreel

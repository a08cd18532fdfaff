#pragma once
#include <string>
#include <string_view>

namespace pixreel {

struct TBrowserAddress {
  std::string Protocol;
  std::string Host;
  std::string Port;
  std::string Path;
  std::string Query;
  // What stands before the authority's last "@" (user, or user:password),
  // trimmed, not decoded; empty when there is none. Host and port follow it.
  std::string UserInfo = {};
};

// Splits a URL into its five parts and its userinfo; a fragment ("#...") is
// dropped. Nothing is percent-decoded; protocol, host and port are trimmed
// and lower-cased, path, query and userinfo only trimmed.
[[nodiscard]] TBrowserAddress SplitUrl(std::string_view Url);

}  // namespace pixreel

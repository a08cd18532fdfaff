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
};

// Splits a URL into its five parts; a fragment ("#...") is dropped. Nothing
// is percent-decoded; protocol, host and port are trimmed and lower-cased,
// path and query only trimmed.
[[nodiscard]] TBrowserAddress SplitUrl(std::string_view Url);

}  // namespace pixreel

#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace pixreel {

// A host name (bytes in the code page) as the resolver and the Host line
// take it: a name with bytes past ASCII becomes its IDNA A-label form, as
// UTS #46 maps it (non-transitional, as browsers and curl do); an ASCII name
// comes back as it is. None when the name is no valid internationalized
// domain name.
[[nodiscard]] std::optional<std::string> HostToAscii(std::string_view Host);

}  // namespace pixreel

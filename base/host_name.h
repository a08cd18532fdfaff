#pragma once
#include <string_view>

namespace pixreel {

// Rules of host names that several layers share.

// Whether Host lies under Domain: it ends in "." and Domain, with at least
// one label before ("a.b.example" and "b.example" under "example", not
// "example" itself nor "badexample"). Bytes are compared as they are: the
// caller lower-cases both.
[[nodiscard]] bool LiesUnderDomain(std::string_view Host, std::string_view Domain);

// Host without the brackets around it ("[::1]" -> "::1"); a host that does
// not both start with "[" and end with "]" stays as it is.
[[nodiscard]] std::string_view Unbracketed(std::string_view Host);

}  // namespace pixreel

#pragma once
#include <string>
#include <string_view>

namespace pixreel {

// The usage error of a pattern whose scheme, as the fetch reads it
// (UrlScheme), is neither http nor https, letter case aside:
// `unknown scheme "htp" in PATTERN; did you mean http?`, the suggestion
// only when one of the two is near. "" for every other pattern, one
// without a scheme too (it is fetched as http).
std::string SchemeProblem(std::string_view Pattern);

}  // namespace pixreel

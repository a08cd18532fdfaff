#include "app/frontend/pattern_scheme.h"

#include <optional>
#include <vector>

#include "app/frontend/near_name.h"
#include "base/split_url.h"
#include "base/text.h"

namespace pixreel {

std::string SchemeProblem(std::string_view Pattern) {
  const std::optional<std::string_view> scheme = UrlScheme(Pattern);
  if (!scheme) return {};
  const std::string name = Trim(*scheme);
  if (SameTextAscii(name, "http") || SameTextAscii(name, "https")) return {};
  return "unknown scheme \"" + name + "\" in " + std::string(Pattern) +
         DidYouMean(name, {"http", "https"}, 2);
}

}  // namespace pixreel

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
  // Near as a flag's typo is: "htp" is http, but "ftp" is another scheme
  // meant, not a slip of http.
  return "unknown scheme \"" + name + "\" in " + std::string(Pattern) +
         DidYouMean(name, {"http", "https"}, NearEdits(name.size()));
}

}  // namespace pixreel

// ResolveReference over arbitrary bases and references. Input: the base,
// then the reference, then a second base, cut at LF. A resolved URL is
// absolute: resolving it again, against any base, gives itself (once
// normalized, for a reference without a path); and its host comes from the
// reference or the base, never from a path.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "engine/http/uri_reference.h"
#include "input_fields.h"

namespace {

bool HasScheme(std::string_view s) {
  const size_t colon = s.find_first_of(":/?#");
  return colon != std::string_view::npos && colon > 0 && s[colon] == ':';
}

// The authority of RFC 3986 appendix B's split, or nothing.
std::optional<std::string> Authority(std::string_view s) {
  if (HasScheme(s)) s.remove_prefix(s.find(':') + 1);
  if (!s.starts_with("//")) return std::nullopt;
  s.remove_prefix(2);
  return std::string(s.substr(0, s.find_first_of("/?#")));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = pixreel::fuzz::InputFields(data, size, 3);
  const std::string& base = f[0];
  const std::string& reference = f[1];
  const std::string& other_base = f[2];

  const std::string resolved = pixreel::ResolveReference(base, reference);
  // A reference without a path takes the base's as it is (RFC 3986
  // section 5.2.2: a base need not be normalized), dot segments and all;
  // any other result is normalized already.
  const std::string again = pixreel::ResolveReference(other_base, resolved);
  std::string_view reference_path = reference;
  reference_path = reference_path.substr(0, reference_path.find('#'));
  reference_path = reference_path.substr(0, reference_path.find('?'));
  if (!reference_path.empty() && again != resolved) std::abort();
  if (pixreel::ResolveReference(base, again) != again) std::abort();
  if (pixreel::ResolveReference(again, again) != again) std::abort();

  // The base as the resolver reads it: http when it names no scheme or no
  // authority.
  const std::string trimmed = pixreel::Trim(base);
  const std::string read_base = HasScheme(trimmed) && Authority(trimmed) ? trimmed : "http://" + trimmed;
  if (const auto host = Authority(resolved)) {
    if (*host != Authority(reference).value_or("\x01") && *host != Authority(read_base).value_or("\x01"))
      std::abort();
  }
  return 0;
}

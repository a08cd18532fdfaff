#pragma once
#include <string>
#include <string_view>

namespace pixreel {

// URI references as a redirect meets them: where its Location goes, whether
// it may go there, and the Referer it carries.

// Reference resolved against Base as RFC 3986 section 5.2 has it (a
// relative Location against the URL it came from). A base without a scheme
// or an authority is taken as http, as the visitor takes it. A result
// without an authority whose path starts with "//" keeps a "/." before that
// path, so that it reads back as the same URL, not as one with a host.
[[nodiscard]] std::string ResolveReference(const std::string& Base, const std::string& Reference);

// Whether Url's scheme (RFC 3986 section 3.1, letter case aside) is http or
// https, the two the visitor speaks: the only ones a redirect may go to.
[[nodiscard]] bool HasHttpScheme(std::string_view Url);

// Whether Url has an authority with a host in it (RFC 3986 section 3.2):
// "http:/.//x" and "http:x" name none, and would be fetched from no host.
[[nodiscard]] bool HasHost(std::string_view Url);

// The Referer of a request to To that follows From (RFC 9110 section
// 10.1.3): From without its user:password@ and its fragment; empty (no
// Referer) when From is https and To is not, as browsers keep an https
// page's URL from a plain request.
[[nodiscard]] std::string RefererFor(const std::string& From, const std::string& To);

}  // namespace pixreel

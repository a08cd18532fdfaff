#pragma once
#include <optional>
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

// A URL's authority (RFC 3986 section 3.2) in its parts, as views into the
// text split; nothing decoded or lower-cased.
struct TAuthority {
  // What stands before the last "@" (user, or user:password); none
  // without an "@" (section 3.2.1).
  std::optional<std::string_view> UserInfo;
  // What follows that "@", as it stands.
  std::string_view HostAndPort;
  // HostAndPort without the bytes 0x00..0x20 at its ends, split: an IPv6
  // literal in brackets (section 3.2.2) is Host without them, its colons
  // none of the port's; any other host ends at the first ":".
  std::string_view Host;
  bool Bracketed = false;
  // What follows Host: the ":" and the port, or "" without a colon; after
  // a bracketed host whatever follows the "]".
  std::string_view AfterHost;
};
[[nodiscard]] TAuthority SplitAuthority(std::string_view Authority);

// The authority of a URL as SplitUrl finds it: with the fragment and the
// query cut off, what follows the first "://" (the start without one), up
// to the first "/". A view into Url.
[[nodiscard]] std::string_view UrlAuthority(std::string_view Url);

// The scheme of a URL as SplitUrl finds it: with the fragment and the query
// cut off, what stands before the first "://", untrimmed; none without one
// (SplitUrl reads that as http). A view into Url.
[[nodiscard]] std::optional<std::string_view> UrlScheme(std::string_view Url);

}  // namespace pixreel

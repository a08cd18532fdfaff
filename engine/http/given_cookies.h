#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/http/room.h"

namespace pixreel {

// A cookie the user gives the run (-b), before it goes into the jar.
struct TGivenCookie {
  std::string Domain;       // lower-cased, without a leading "."; empty: every host
  bool Subdomains = false;  // also the hosts under Domain
  bool Secure = false;      // only to https URLs
  std::string Name;
  std::string Value;
};

// curl's rule for -b: a value holding "=" is cookie text, any other names a
// cookie file.
bool IsCookieText(std::string_view Value);

// "name=value; name2=value2": items cut at ";", names and values trimmed;
// an item without a name or an "=" is skipped. The cookies go to every host.
std::vector<TGivenCookie> ParseCookieText(std::string_view Text);

// A Netscape cookie file (curl's and the browsers' export format): per line
// domain, include-subdomains flag, path, secure flag, expiry (Unix seconds,
// 0 for a session cookie), name and value, cut by tabs. A "#HttpOnly_"
// before the domain is dropped; other lines starting with "#", blank lines,
// lines of fewer fields or a bad expiry, and cookies expired before Now are
// skipped. The path is not kept: the jar sends a host's cookies to every
// path. A leading "." of the domain counts as the flag TRUE; a domain that
// starts with a second one is no domain, and its line is skipped.
std::vector<TGivenCookie> ParseCookieFile(std::string_view Text, int64_t Now);

// Reads a cookie file; false with Error when it cannot be read, is not a
// regular file (a folder, a FIFO, a device) or holds more than
// kMaxCookieFile bytes.
inline constexpr size_t kMaxCookieFile = size_t{16} << 20;
bool ReadCookieFile(const std::string& Path, int64_t Now, std::vector<TGivenCookie>& Out, std::string& Error);

// The cookies of -b values in order: texts parsed, files read. False with
// Error at the first file that cannot be read.
bool LoadGivenCookies(const std::vector<std::string>& Values, int64_t Now, std::vector<TGivenCookie>& Out,
                      std::string& Error);

// Whether the cookie goes to Host (lower-cased, as the jar's hosts are): its
// domain is the host, or the host lies under it when Subdomains is set and
// the host is a name, not an address; a secure one only over https.
bool CookieGoesTo(const TGivenCookie& Cookie, std::string_view Host, bool Https);

// Stores the cookies that go to Host in the jar's list for it, by the jar's
// rules; one whose name or value holds a control byte, whose name holds "=",
// or whose value is empty is not stored.
void StoreGivenCookies(TRoom& Jar, const std::string& Host, bool Https,
                       const std::vector<TGivenCookie>& Cookies);

}  // namespace pixreel

/*
 * Turns the cookies a user gives a run, as text or as cookie files, into records, and puts those
 * that fit a host into the jar's list for it. LoadGivenCookies sends each value to the text parser
 * or the file reader and appends the results to one vector, so the order of the values is kept.
 * StoreGivenCookies then filters such a vector for one host through CookieGoesTo. Entries that
 * cannot be used are dropped silently; a file that cannot be read ends the loading with an error.
 */
#include "engine/http/given_cookies.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/bounded_file.h"
#include "base/host_name.h"
#include "base/text.h"

namespace pixreel {

namespace {

// The parts are views into text and live only as long as its bytes. Empty parts are kept: "a;;b"
// gives "a", "" and "b", and an empty text gives one empty part.
std::vector<std::string_view> SplitAt(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    const size_t end = text.find(sep, at);
    parts.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

// An IPv4 or IPv6 literal: no host lies "under" it.
bool IsAddress(std::string_view host) {
  return host.find(':') != std::string_view::npos ||
         host.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

// A file path that holds "=" is therefore taken as cookie text and never opened.
bool IsCookieText(std::string_view Value) { return Value.find('=') != std::string_view::npos; }

std::vector<TGivenCookie> ParseCookieText(std::string_view Text) {
  std::vector<TGivenCookie> cookies;
  for (std::string_view part : SplitAt(Text, ';')) {
    const std::string item = Trim(part);
    // The first "=" cuts, so "a=b=c" is the name "a" with the value "b=c". Trimming beforehand
    // lets " =x" count as nameless too.
    const size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    cookies.push_back({std::string(), false, false, Trim(item.substr(0, eq)), Trim(item.substr(eq + 1))});
  }
  return cookies;
}

std::vector<TGivenCookie> ParseCookieFile(std::string_view Text, int64_t Now) {
  static constexpr std::string_view kHttpOnly = "#HttpOnly_";
  std::vector<TGivenCookie> cookies;
  for (std::string_view line : SplitAt(Text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Tested before the plain "#" case, which would drop these lines as comments.
    if (line.starts_with(kHttpOnly))
      line.remove_prefix(kHttpOnly.size());
    else if (line.starts_with('#'))
      continue;
    if (Trim(line).empty()) continue;
    // The fields point into line, so the value's offset can be taken from the seventh one below.
    const std::vector<std::string_view> f = SplitAt(line, '\t');
    if (f.size() < 7) continue;
    int64_t expiry = 0;
    const auto [end, ec] = std::from_chars(f[4].data(), f[4].data() + f[4].size(), expiry);
    // The number must fill the field: "12x" is skipped. An expiry equal to Now still passes.
    if (ec != std::errc() || end != f[4].data() + f[4].size() || (expiry != 0 && expiry < Now)) continue;
    TGivenCookie c;
    c.Domain = LowerAscii(f[0]);
    c.Subdomains = SameTextAscii(f[1], "TRUE");
    if (c.Domain.starts_with('.')) {
      c.Domain.erase(0, 1);
      c.Subdomains = true;
    }
    c.Secure = SameTextAscii(f[3], "TRUE");
    c.Name = f[5];
    // A value holding tabs keeps them: the seventh field runs to the end.
    c.Value = line.substr(static_cast<size_t>(f[6].data() - line.data()));
    // A domain left with a dot at its start ("..a") names no host.
    if (c.Domain.empty() || c.Domain.front() == '.' || c.Name.empty()) continue;
    cookies.push_back(std::move(c));
  }
  return cookies;
}

bool ReadCookieFile(const std::string& Path, int64_t Now, std::vector<TGivenCookie>& Out,
                    std::string& Error) {
  auto fail = [&](const std::string& Why) {
    Error = "cannot read the cookie file " + Path + ": " + Why;
    return false;
  };
  // O_NONBLOCK: a FIFO must not hang the open; it is refused below.
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(std::strerror(errno));
  // Closes the descriptor on every return below, a failed read included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string text;
  if (std::string why; !ReadBoundedFile(fd, true, kMaxCookieFile, text, why)) return fail(why);
  std::vector<TGivenCookie> cookies = ParseCookieFile(text, Now);
  // Reached only after a full read, so a failure leaves Out as it was.
  Out.insert(Out.end(), cookies.begin(), cookies.end());
  return true;
}

// On failure Out still holds the cookies of the values before the failing one.
bool LoadGivenCookies(const std::vector<std::string>& Values, int64_t Now, std::vector<TGivenCookie>& Out,
                      std::string& Error) {
  for (const std::string& value : Values) {
    if (IsCookieText(value)) {
      std::vector<TGivenCookie> cookies = ParseCookieText(value);
      Out.insert(Out.end(), cookies.begin(), cookies.end());
    } else if (!ReadCookieFile(value, Now, Out, Error)) {
      return false;
    }
  }
  return true;
}

bool CookieGoesTo(const TGivenCookie& Cookie, std::string_view Host, bool Https) {
  if (Cookie.Secure && !Https) return false;
  if (Cookie.Domain.empty() || Cookie.Domain == Host) return true;
  return Cookie.Subdomains && !IsAddress(Host) && LiesUnderDomain(Host, Cookie.Domain);
}

void StoreGivenCookies(TRoom& Jar, const std::string& Host, bool Https,
                       const std::vector<TGivenCookie>& Cookies) {
  // Held until the return, because the list written below belongs to the jar.
  auto jar_lock = Jar.Lock();
  TStringList* list = Jar.HostCookies(Host);
  if (!list) return;
  for (const TGivenCookie& c : Cookies) {
    if (!CookieGoesTo(c, Host, Https)) continue;
    // As for a Set-Cookie line: a control byte could end the Cookie line.
    // The jar keeps no name holding "=" and no empty value.
    if (HoldsControlByte(c.Name) || HoldsControlByte(c.Value)) continue;
    if (c.Name.find('=') != std::string::npos || c.Value.empty()) continue;
    TRoom::StoreCookie(*list, c.Name, c.Value);
  }
}

}  // namespace pixreel

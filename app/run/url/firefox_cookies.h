#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/http/given_cookies.h"

namespace pixreel {

// The cookies of a Firefox profile, read as -b's cookies are kept, so that
// they seed each host's jar by the same rules (--cookies-from-browser).
//
// Firefox holds its cookies.sqlite open with an exclusive lock, and the
// newest cookies (a login of a minute ago) often stand only in its -wal
// file until Firefox checkpoints it. So the database and its -wal are
// copied into a private temporary folder and the copy is read, which
// recovers the WAL as SQLite would: a read-only open with immutable=1
// would ignore the WAL, and a plain read-only open of the original gets
// SQLITE_BUSY while Firefox runs. The copy is removed before this returns.
//
// Only the cookies of the default context (no container, no partition);
// a domain cookie (".example.org") goes to the hosts under it too. Expired
// ones are dropped: expiry is in seconds, in milliseconds from Firefox's
// schema 16 (PRAGMA user_version) on.
bool ReadFirefoxCookies(const std::string& ProfileFolder, int64_t Now, std::vector<TGivenCookie>& Out,
                        std::string& Error);

// Firefox's schema from which expiry is in milliseconds.
inline constexpr int kFirefoxMillisecondExpirySchema = 16;

}  // namespace pixreel

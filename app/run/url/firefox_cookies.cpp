#include "app/run/url/firefox_cookies.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string_view>

#include "base/text.h"

namespace pixreel {

namespace {

// A private folder for the copy, removed with what it holds.
class TCopyFolder {
 public:
  bool Make(std::string& Why) {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "pixreel-cookies-XXXXXX").string();
    if (ec) {
      Why = ec.message();
      return false;
    }
    // mkdtemp makes it 0700: the copy holds the user's credentials.
    if (!::mkdtemp(pattern.data())) {
      Why = std::string("cannot make a temporary folder: ") + std::strerror(errno);
      return false;
    }
    path_ = pattern;
    return true;
  }
  ~TCopyFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

struct TFd {
  int fd = -1;
  ~TFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Copies From to To (made new, 0600). A missing From is no error when
// Optional (a database without its -wal); a FIFO or a device is refused.
bool CopyFile(const std::string& From, const std::string& To, bool Optional, std::string& Why) {
  TFd in{::open(From.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (in.fd < 0) {
    if (Optional && errno == ENOENT) return true;
    Why = From + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Why = From + ": it is not a regular file";
    return false;
  }
  TFd out{::open(To.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (out.fd < 0) {
    Why = To + ": " + std::strerror(errno);
    return false;
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      Why = From + ": " + std::strerror(errno);
      return false;
    }
    if (got == 0) return true;
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = ::write(out.fd, buffer + put, static_cast<size_t>(got - put));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Why = To + ": " + std::strerror(errno);
        return false;
      }
      put += n;
    }
  }
}

struct TDatabase {
  sqlite3* db = nullptr;
  ~TDatabase() { sqlite3_close(db); }
};

struct TStatement {
  sqlite3_stmt* stmt = nullptr;
  ~TStatement() { sqlite3_finalize(stmt); }
};

std::string ColumnText(sqlite3_stmt* Stmt, int Column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(Stmt, Column));
  if (!text) return {};
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(Stmt, Column)));
}

bool HasColumn(sqlite3* Db, std::string_view Column) {
  TStatement info;
  if (sqlite3_prepare_v2(Db, "PRAGMA table_info(moz_cookies)", -1, &info.stmt, nullptr) != SQLITE_OK)
    return false;
  while (sqlite3_step(info.stmt) == SQLITE_ROW)
    if (ColumnText(info.stmt, 1) == Column) return true;
  return false;
}

bool ReadCopy(const std::string& Path, int64_t Now, std::vector<TGivenCookie>& Out, std::string& Why) {
  TDatabase copy;
  // Read-only: SQLite still replays the copy's WAL, building its index in
  // the private folder.
  if (sqlite3_open_v2(Path.c_str(), &copy.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    Why = copy.db ? sqlite3_errmsg(copy.db) : "out of memory";
    return false;
  }
  auto fail = [&] {
    Why = sqlite3_errmsg(copy.db);
    return false;
  };
  int schema = 0;
  {
    TStatement version;
    if (sqlite3_prepare_v2(copy.db, "PRAGMA user_version", -1, &version.stmt, nullptr) != SQLITE_OK ||
        sqlite3_step(version.stmt) != SQLITE_ROW)
      return fail();
    schema = sqlite3_column_int(version.stmt, 0);
  }
  // Containers and partitioned cookies have origin attributes; a download
  // is the default context's first-party request. Old schemas had none.
  const std::string query = std::string("SELECT host, name, value, isSecure, expiry FROM moz_cookies") +
                            (HasColumn(copy.db, "originAttributes") ? " WHERE originAttributes = ''" : "");
  TStatement rows;
  if (sqlite3_prepare_v2(copy.db, query.c_str(), -1, &rows.stmt, nullptr) != SQLITE_OK) return fail();
  const int64_t now = schema >= kFirefoxMillisecondExpirySchema ? Now * 1000 : Now;
  std::vector<TGivenCookie> cookies;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(rows.stmt)) == SQLITE_ROW) {
    if (sqlite3_column_int64(rows.stmt, 4) < now) continue;
    TGivenCookie c;
    c.Domain = LowerAscii(ColumnText(rows.stmt, 0));
    if (c.Domain.starts_with('.')) {
      c.Domain.erase(0, 1);
      c.Subdomains = true;
    }
    // A host left with a dot at its start ("..a"), or none, names no host.
    if (c.Domain.empty() || c.Domain.front() == '.') continue;
    c.Secure = sqlite3_column_int(rows.stmt, 3) != 0;
    c.Name = ColumnText(rows.stmt, 1);
    c.Value = ColumnText(rows.stmt, 2);
    if (c.Name.empty()) continue;
    cookies.push_back(std::move(c));
  }
  if (step != SQLITE_DONE) return fail();
  Out.insert(Out.end(), std::make_move_iterator(cookies.begin()), std::make_move_iterator(cookies.end()));
  return true;
}

}  // namespace

bool ReadFirefoxCookies(const std::string& ProfileFolder, int64_t Now, std::vector<TGivenCookie>& Out,
                        std::string& Error) {
  const std::string database = ProfileFolder + "/cookies.sqlite";
  auto fail = [&](const std::string& Why) {
    Error = "cannot read the Firefox cookies " + database + ": " + Why;
    return false;
  };
  TCopyFolder folder;
  std::string why;
  if (!folder.Make(why)) return fail(why);
  const std::string copy = folder.Path() + "/cookies.sqlite";
  // The -wal first: should Firefox checkpoint between the two copies, the
  // cookies it moves out of the WAL are in the database copied after it.
  // No -shm: SQLite builds that index anew from the WAL.
  if (!CopyFile(database + "-wal", copy + "-wal", true, why) || !CopyFile(database, copy, false, why))
    return fail(why);
  if (!ReadCopy(copy, Now, Out, why)) return fail(why);
  return true;
}

}  // namespace pixreel

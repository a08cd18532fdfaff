// --cookies-from-browser firefox[:PROFILE]: a Firefox profile made by the
// test (profiles.ini, and cookies.sqlite in Firefox's schema) under a
// throw-away HOME, judged by the Cookie lines the servers received.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_runner.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace pixreel {
namespace {

using ::testing::HasSubstr;

struct CookieRow {
  CookieRow(std::string h, std::string n, std::string v, bool s, int64_t e, std::string o = "")
      : host(std::move(h)),
        name(std::move(n)),
        value(std::move(v)),
        secure(s),
        expiry(e),
        origin(std::move(o)) {}
  std::string host, name, value;
  bool secure = false;
  int64_t expiry = 0;
  std::string origin;  // originAttributes: "" for the default context
};

// Firefox's moz_cookies as its schemas 15 and 16 write it.
constexpr const char* kMozCookies =
    "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL DEFAULT '', "
    "name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, "
    "creationTime INTEGER, isSecure INTEGER, isHttpOnly INTEGER, inBrowserElement INTEGER DEFAULT 0, "
    "sameSite INTEGER DEFAULT 0, schemeMap INTEGER DEFAULT 0, isPartitionedAttributeSet INTEGER DEFAULT 0, "
    "CONSTRAINT moz_uniqueid UNIQUE (name, host, path, originAttributes))";

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << error;
}

void Insert(sqlite3* db, const CookieRow& c) {
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "INSERT INTO moz_cookies (originAttributes, name, value, host, path, expiry, "
                               "lastAccessed, creationTime, isSecure, isHttpOnly) "
                               "VALUES (?, ?, ?, ?, '/', ?, 0, 0, ?, 1)",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(stmt, 1, c.origin.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, c.name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 3, c.value.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 4, c.host.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(stmt, 5, c.expiry);
  sqlite3_bind_int(stmt, 6, c.secure ? 1 : 0);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
  sqlite3_finalize(stmt);
}

// A throw-away HOME with Firefox's folder in it.
class FirefoxHome {
 public:
  std::string Home() const { return home_.Str(); }
  std::filesystem::path Root() const { return home_.Path() / ".mozilla/firefox"; }
  void WriteIni(const std::string& text) const { home_.Write(".mozilla/firefox/profiles.ini", text); }
  // A profile folder under Root with a cookies.sqlite of this schema.
  std::string Profile(const std::string& folder, int schema, const std::vector<CookieRow>& rows) const {
    const std::filesystem::path dir = Root() / folder;
    std::filesystem::create_directories(dir);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((dir / "cookies.sqlite").c_str(), &db), SQLITE_OK);
    Exec(db, kMozCookies);
    Exec(db, "PRAGMA user_version = " + std::to_string(schema));
    for (const CookieRow& row : rows) Insert(db, row);
    sqlite3_close(db);
    return dir.string();
  }

 private:
  test::TempDir home_;
};

// The value of the request's Cookie line; empty when it has none.
std::string CookieLine(const std::vector<std::string>& requests) {
  if (requests.size() != 1) return "(" + std::to_string(requests.size()) + " requests)";
  const std::string& r = requests[0];
  const size_t at = r.find("\r\nCookie: ");
  if (at == std::string::npos) return {};
  const size_t start = at + 10;
  return r.substr(start, r.find("\r\n", start) - start);
}

test::Script Image() { return test::Script().Send(test::HttpOk("image", {"Content-Type: image/png"})); }

const int64_t kNow = std::time(nullptr);

// Each host gets its own cookies and a domain's, a secure one only over
// https, never an expired one, another host's or a container's: with
// expiry in seconds before schema 16 and in milliseconds from it on.
TEST(CliBrowserCookies, EachHostGetsItsOwnFreshCookiesAtEitherSchema) {
  test::TestPki pki;
  ASSERT_TRUE(pki.Ok()) << pki.Error();
  for (const int schema : {15, 16}) {
    SCOPED_TRACE("schema " + std::to_string(schema));
    const int64_t unit = schema >= 16 ? 1000 : 1;
    const int64_t fresh = (kNow + 3600) * unit, stale = (kNow - 3600) * unit;
    FirefoxHome home;
    home.WriteIni("[Profile0]\nName=main\nIsRelative=1\nPath=abc.main\n");
    home.Profile("abc.main", schema,
                 {{"127.0.0.1", "plain", "1", false, fresh},
                  {"127.0.0.1", "stale", "2", false, stale},
                  {"127.0.0.1", "safe", "3", true, fresh},
                  {"127.0.0.1", "box", "9", false, fresh, "^userContextId=1"},
                  {"localhost", "tls", "4", true, fresh},
                  {"localhost", "open", "5", false, fresh},
                  {".gallery.example", "dom", "6", false, fresh},
                  {"gallery.example", "hostonly", "7", false, fresh},
                  {"other.example", "other", "8", false, fresh}});
    test::LoopbackServer plain, proxy;
    test::LoopbackServer tls(test::TlsIdentity{pki.Cert("localhost"), pki.Key("localhost")});
    for (test::LoopbackServer* s : {&plain, &proxy, &tls}) s->Play(Image());
    test::TempDir out;
    // img.gallery.example is reached through the proxy, which is a port of
    // 127.0.0.1, so that its name is the URL's and no lookup is made.
    const test::Outcome o = test::RunCli(
        {"--no-config", "-x", proxy.HostPort(), "--noproxy", "127.0.0.1,localhost", "--cookies-from-browser",
         "firefox", plain.Url("/a"), tls.Url("/b"), "http://img.gallery.example/c"},
        out.Str(), nullptr, {"HOME=" + home.Home(), "PIXREEL_CA_FILE=" + pki.CaFile()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(CookieLine(plain.Requests()), "plain=1");
    EXPECT_EQ(CookieLine(tls.Requests()), "open=5;tls=4");  // the secure ones after
    EXPECT_EQ(CookieLine(proxy.Requests()), "dom=6");
  }
}

// Firefox keeps the database in WAL mode under an exclusive lock, and a
// cookie written since its last checkpoint is only in the -wal file: the
// run reads both, and nothing of a transaction not yet committed.
TEST(CliBrowserCookies, ReadsADatabaseFirefoxHoldsLockedWithItsWal) {
  FirefoxHome home;
  home.WriteIni("[Profile0]\nName=main\nPath=abc.main\nDefault=1\n");
  const std::string folder =
      home.Profile("abc.main", 16, {{"127.0.0.1", "early", "1", false, (kNow + 60) * 1000}});
  sqlite3* firefox = nullptr;
  ASSERT_EQ(sqlite3_open((folder + "/cookies.sqlite").c_str(), &firefox), SQLITE_OK);
  Exec(firefox, "PRAGMA journal_mode = WAL");
  Exec(firefox, "PRAGMA locking_mode = EXCLUSIVE");
  Exec(firefox, "PRAGMA wal_autocheckpoint = 0");
  Insert(firefox, {"127.0.0.1", "late", "2", false, (kNow + 60) * 1000});
  Exec(firefox, "BEGIN EXCLUSIVE");
  Insert(firefox, {"127.0.0.1", "pending", "3", false, (kNow + 60) * 1000});
  ASSERT_TRUE(std::filesystem::exists(folder + "/cookies.sqlite-wal"));

  test::LoopbackServer server;
  server.Play(Image());
  test::TempDir out;
  const test::Outcome o = test::RunCli({"--no-config", "--cookies-from-browser", "firefox", server.Url("/a")},
                                       out.Str(), nullptr, {"HOME=" + home.Home()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(CookieLine(server.Requests()), "early=1;late=2");
  Exec(firefox, "COMMIT");
  sqlite3_close(firefox);
}

// The install's default, a profile's name, and a folder given in the
// config file each pick their profile.
TEST(CliBrowserCookies, PicksTheProfileTheValueNames) {
  FirefoxHome home;
  home.WriteIni(
      "[Install4F96D1932A9F858E]\nDefault=Profiles/b.work\nLocked=1\n\n"
      "[Profile1]\nName=home\nIsRelative=1\nPath=Profiles/a.home\nDefault=1\n\n"
      "[Profile0]\nName=work\nIsRelative=1\nPath=Profiles/b.work\n\n"
      "[General]\nStartWithLastProfile=1\nVersion=2\n");
  const int64_t fresh = (kNow + 60) * 1000;
  home.Profile("Profiles/a.home", 16, {{"127.0.0.1", "from", "home", false, fresh}});
  home.Profile("Profiles/b.work", 16, {{"127.0.0.1", "from", "work", false, fresh}});
  const test::TempDir elsewhere;
  const std::string other = (elsewhere.Path() / "c.other").string();
  std::filesystem::create_directories(other);
  std::filesystem::copy_file(home.Root() / "Profiles/a.home/cookies.sqlite", other + "/cookies.sqlite");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((other + "/cookies.sqlite").c_str(), &db), SQLITE_OK);
    Exec(db, "UPDATE moz_cookies SET value = 'other'");
    sqlite3_close(db);
  }
  const std::string config =
      elsewhere.Write("pixreel.conf", "cookies-from-browser = firefox:" + other + "\n");
  struct Case {
    std::vector<std::string> args;
    std::string cookie;
  } cases[] = {
      {{"--no-config", "--cookies-from-browser", "firefox"}, "from=work"},
      {{"--no-config", "--cookies-from-browser", "firefox:home"}, "from=home"},
      {{"--config", config}, "from=other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookie);
    test::LoopbackServer server;
    server.Play(Image());
    test::TempDir out;
    std::vector<std::string> args = c.args;
    args.push_back(server.Url("/a"));
    const test::Outcome o = test::RunCli(args, out.Str(), nullptr, {"HOME=" + home.Home()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(CookieLine(server.Requests()), c.cookie);
  }
}

// What was looked for is named, escaped, as a usage error before any fetch.
TEST(CliBrowserCookies, MissingBrowserOrProfileIsAUsageErrorThatNamesIt) {
  FirefoxHome empty, firefox;
  firefox.WriteIni("[Profile0]\nName=main\nPath=abc.main\n\n[Profile1]\nName=x\x1b]0;\nPath=x\n");
  firefox.Profile("abc.main", 16, {});
  const std::string no_cookies = (firefox.Root() / "bare").string();
  std::filesystem::create_directories(no_cookies);
  struct Case {
    const FirefoxHome& home;
    std::string value;
    std::string error;
  } cases[] = {
      {empty, "firefox", ": found no Firefox: no folder " + empty.Root().string()},
      {firefox, "firefox:work",
       ": found no Firefox profile named work in " + (firefox.Root() / "profiles.ini").string() +
           " (it names main, x\\x1B]0;)"},
      {firefox, "firefox:" + firefox.Home() + "/gone",
       ": found no Firefox profile folder " + firefox.Home() + "/gone"},
      {firefox, "firefox:" + no_cookies, ": found no cookies.sqlite in the Firefox profile " + no_cookies},
      {firefox, "chrome", " reads Firefox's cookies only: firefox or firefox:PROFILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    test::LoopbackServer server;
    test::TempDir out;
    const test::Outcome o = test::RunCli({"--no-config", "--cookies-from-browser", c.value, server.Url("/a")},
                                         out.Str(), nullptr, {"HOME=" + c.home.Home()});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err,
              "pixreel-cli: --cookies-from-browser" + c.error + "\nTry 'pixreel-cli -h' for the flags.\n");
    EXPECT_EQ(server.ConnectionCount(), 0u);
  }
  // A database SQLite cannot read ends the run before any fetch, and says so.
  const std::string broken = firefox.Home() + "/bad";
  std::filesystem::create_directories(broken);
  test::TempDir out;
  std::ofstream(broken + "/cookies.sqlite") << "no database";
  test::LoopbackServer server;
  const test::Outcome o =
      test::RunCli({"--no-config", "--cookies-from-browser", "firefox:" + broken, server.Url("/a")},
                   out.Str(), nullptr, {"HOME=" + firefox.Home()});
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, HasSubstr("cannot read the Firefox cookies " + broken +
                               "/cookies.sqlite: file is not a database"));
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

}  // namespace
}  // namespace pixreel

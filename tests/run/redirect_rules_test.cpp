// -L against scripted servers: what each hop's request carries, which
// Locations are followed, and when a hop back to a URL met before is a loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "app/run/batch_run.h"
#include "support/code_page_guard.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace pixreel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using test::HttpOk;
using test::HttpResponse;
using test::LoopbackServer;
using test::RecordingView;
using test::Script;
using test::TempDir;

std::string Redirect(int code, const std::string& location, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> headers{"Location: " + location, "Content-Length: 5"};
  headers.insert(headers.end(), extra.begin(), extra.end());
  return HttpResponse("HTTP/1.1 " + std::to_string(code) + " Moved", headers, "moved");
}

const std::string kPng = "Content-Type: image/png";

// Two plain servers on 127.0.0.1 and one over TLS, named localhost by its
// certificate: "localhost" and "127.0.0.1" are two hosts of one machine.
class RedirectRules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new test::TestPki;
    setenv("PIXREEL_CA_FILE", pki_->CaFile().c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("PIXREEL_CA_FILE");
    delete pki_;
    pki_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(pki_->Ok()) << pki_->Error(); }

  struct Servers {
    LoopbackServer a, b;
    LoopbackServer tls{test::TlsIdentity{pki_->Cert("localhost"), pki_->Key("localhost")}};
    // a's URL under the other name of the loopback host.
    std::string LocalhostA(const std::string& path) const {
      return "http://localhost:" + std::to_string(a.Port()) + path;
    }
    // Each {a}, {b} and {tls} of Text as the host:port of its URLs.
    std::string Expand(std::string Text) const {
      const std::pair<std::string, std::string> names[] = {
          {"{a}", a.HostPort()}, {"{b}", b.HostPort()}, {"{tls}", "localhost:" + std::to_string(tls.Port())}};
      for (const auto& [name, host_port] : names)
        for (size_t at; (at = Text.find(name)) != std::string::npos;)
          Text.replace(at, name.size(), host_port);
      return Text;
    }
  };

  // One URL fetched with -L and the given options; the view as it ended.
  struct Run {
    test::CodePageGuard cp{"UTF-8"};
    TempDir dir;
    RecordingView view;
    TBatchRun run{view};
    Run(const std::string& url, const std::function<void(TRunOptions&)>& options) {
      view.folder = dir.Str();
      view.pattern = url;
      view.count = "1";
      run.FOptions.FollowRedirects = true;
      if (options) options(run.FOptions);
      run.Click();
    }
    std::vector<std::string> Saved() const {
      std::vector<std::string> bodies;
      for (const auto& name : test::FileNames(dir.Path()))
        bodies.push_back(test::ReadFile(dir.Path() / name));
      return bodies;
    }
  };

  // A URL whose hops end in a saved body, and the request of its last hop.
  struct HopRow {
    const char* name;
    std::vector<std::string> headers;  // -H
    // Plays the answers; gives the URL of the run.
    std::function<std::string(Servers&)> play;
    // The request head of the last hop.
    std::function<std::string(Servers&)> last;
    std::vector<std::string> sent;      // lines it holds; {a}, {b}, {tls}: that server's host:port
    std::vector<std::string> not_sent;  // names of lines it lacks
    const char* referer = nullptr;      // -e
  };
  // The last request a server recorded; empty when it got none.
  static std::string LastOf(const LoopbackServer& server) {
    const std::vector<std::string> requests = server.Requests();
    return requests.empty() ? std::string() : requests.back();
  }
  static std::string LastOfA(Servers& s) { return LastOf(s.a); }
  static std::string LastOfB(Servers& s) { return LastOf(s.b); }
  static std::string LastOfTls(Servers& s) { return LastOf(s.tls); }
  static void CheckLastHop(const HopRow& row) {
    SCOPED_TRACE(row.name);
    Servers servers;
    const std::string url = row.play(servers);
    Run r(url, [&](TRunOptions& o) {
      o.Headers = row.headers;
      size_t at = 0;
      std::string error;
      if (row.referer) {
        ASSERT_EQ(ParseRunOption({"-e", row.referer}, at, o, error), TOptionParse::Taken) << error;
      }
    });
    EXPECT_EQ(r.Saved(), std::vector<std::string>{"OK"});
    EXPECT_TRUE(r.view.failures.empty()) << r.view.failures.front();
    const std::string head = row.last(servers);
    for (const std::string& line : row.sent)
      EXPECT_THAT(head, HasSubstr("\r\n" + servers.Expand(line) + "\r\n"));
    for (const std::string& name : row.not_sent) EXPECT_THAT(head, Not(HasSubstr("\r\n" + name + ":")));
  }

  static test::TestPki* pki_;
};

test::TestPki* RedirectRules::pki_ = nullptr;

// What the last hop's request carries: the user's -H credentials (and a
// URL's user:password@) reach the origin of the URL they came with, never
// another host, port or scheme; other -H lines go everywhere.
TEST_F(RedirectRules, RequestsCarryCredentialsOnlyToTheirOrigin) {
  const std::vector<std::string> with_credentials{"Authorization: Bearer SECRET", "Cookie: sid=SECRET",
                                                  "X-Kept: 1"};
  const HopRow rows[] = {
      {"same origin, relative",
       with_credentials,
       [](Servers& s) {
         s.a.Play(Script().Send(Redirect(302, "/2")));
         s.a.Play(Script().Send(HttpOk("OK", {kPng})));
         return s.a.Url("/1");
       },
       &LastOfA,
       with_credentials,
       {}},
      {"same origin, absolute with the scheme in capitals",
       with_credentials,
       [](Servers& s) {
         s.a.Play(Script().Send(Redirect(301, "HTTP://" + s.a.HostPort() + "/2")));
         s.a.Play(Script().Send(HttpOk("OK", {kPng})));
         return s.a.Url("/1");
       },
       &LastOfA,
       with_credentials,
       {}},
      {"another host name, same port",
       with_credentials,
       [](Servers& s) {
         s.a.Play(Script().Send(Redirect(302, s.LocalhostA("/2"))));
         s.a.Play(Script().Send(HttpOk("OK", {kPng})));
         return s.a.Url("/1");
       },
       &LastOfA,
       {"X-Kept: 1"},
       {"Authorization", "Cookie"}},
      {"another port",
       with_credentials,
       [](Servers& s) {
         s.a.Play(Script().Send(Redirect(307, s.b.Url("/2"))));
         s.b.Play(Script().Send(HttpOk("OK", {kPng})));
         return s.a.Url("/1");
       },
       &LastOfB,
       {"X-Kept: 1"},
       {"Authorization", "Cookie"}},
      {"https to http on the same host name",
       with_credentials,
       [](Servers& s) {
         s.tls.Play(Script().Send(Redirect(302, s.LocalhostA("/2"))));
         s.a.Play(Script().Send(HttpOk("OK", {kPng})));
         return s.tls.Url("/1");
       },
       &LastOfA,
       {"X-Kept: 1"},
       {"Authorization", "Cookie"}},
      {"back to the first origin through another",
       with_credentials,
       [](Servers& s) {
         s.a.Play(Script().Send(Redirect(302, s.b.Url("/2"))));
         s.b.Play(Script().Send(Redirect(302, s.a.Url("/3"))));
         s.a.Play(Script().Send(HttpOk("OK", {kPng})));
         return s.a.Url("/1");
       },
       &LastOfA,
       with_credentials,
       {}},
      {"a blank -H line keeps its line out on another origin too",
       {"Cookie: sid=SECRET", "User-Agent:"},
       [](Servers& s) {
         s.a.Play(Script().Send(Redirect(302, s.b.Url("/2"))));
         s.b.Play(Script().Send(HttpOk("OK", {kPng})));
         return s.a.Url("/1");
       },
       &LastOfB,
       {},
       {"Cookie", "User-Agent"}},
      {"user:password@ on the same origin",
       {},
       [](Servers& s) {
         s.a.Play(Script().Send(Redirect(302, "/2")));
         s.a.Play(Script().Send(HttpOk("OK", {kPng})));
         return "http://u:pw@" + s.a.HostPort() + "/1";
       },
       &LastOfA,
       {"Authorization: Basic dTpwdw=="},
       {}},
      {"user:password@, another port",
       {},
       [](Servers& s) {
         s.a.Play(Script().Send(Redirect(302, s.b.Url("/2"))));
         s.b.Play(Script().Send(HttpOk("OK", {kPng})));
         return "http://u:pw@" + s.a.HostPort() + "/1";
       },
       &LastOfB,
       {},
       {"Authorization"}},
  };
  for (const HopRow& row : rows) CheckLastHop(row);
}

// -e 'URL;auto': each hop sends the one before it as Referer, without its
// user:password@ and its fragment, and an https one not to plain http.
TEST_F(RedirectRules, AutoRefererIsThePreviousHopAsRfc9110Has) {
  const HopRow rows[] = {
      {"user:password@ and #fragment left out",
       {},
       [](Servers& s) {
         s.a.Play(Script().Send(Redirect(302, "/2")));
         s.a.Play(Script().Send(HttpOk("OK", {kPng})));
         return "http://u:pw@" + s.a.HostPort() + "/start1?t=1#frag";
       },
       &LastOfA,
       {"Referer: http://{a}/start1?t=1"},
       {},
       ";auto"},
      {"https to http: none",
       {},
       [](Servers& s) {
         s.tls.Play(Script().Send(Redirect(302, s.LocalhostA("/2"))));
         s.a.Play(Script().Send(HttpOk("OK", {kPng})));
         return s.tls.Url("/1");
       },
       &LastOfA,
       {},
       {"Referer"},
       "http://first.example/;auto"},
      {"http to https",
       {},
       [](Servers& s) {
         s.a.Play(Script().Send(Redirect(302, s.tls.Url("/2"))));
         s.tls.Play(Script().Send(HttpOk("OK", {kPng})));
         return s.a.Url("/1#f");
       },
       &LastOfTls,
       {"Referer: http://{a}/1"},
       {},
       ";auto"},
      {"https to https",
       {},
       [](Servers& s) {
         s.tls.Play(Script().Send(Redirect(302, "/2")));
         s.tls.Play(Script().Send(HttpOk("OK", {kPng})));
         return s.tls.Url("/1?q");
       },
       &LastOfTls,
       {"Referer: https://{tls}/1?q"},
       {},
       ";auto"},
  };
  for (const HopRow& row : rows) CheckLastHop(row);
}

// A redirect goes to http or https only: any other scheme fails the URL
// before a connection is made, with nothing saved.
TEST_F(RedirectRules, OnlyHttpAndHttpsLocationsAreFollowed) {
  struct Row {
    const char* location;  // {a}, {tls}: that server's host:port
    bool followed;
    const char* reason = "redirect to an unsupported scheme";
  };
  const Row rows[] = {
      {"ftp://{a}/x.png", false},
      {"gopher://{a}/1x", false},
      {"file:///etc/passwd", false},
      {"mailto:me@{a}", false},
      {"FTP://{a}/x", false},
      {"HTTPS://{tls}/s.png", true},
      {"hTTp://{a}/h.png", true},
      {"http:/..//{a}/x", false, "redirect to a URL without a host"},
      {"http:x.png", false, "redirect to a URL without a host"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.location);
    Servers s;
    s.a.Play(Script().Send(Redirect(302, s.Expand(row.location))));
    // What a hop that was wrongly made would be given.
    s.a.Play(Script().Send(HttpOk("OK", {kPng})));
    s.tls.Play(Script().Send(HttpOk("OK", {kPng})));
    const std::string url = s.a.Url("/1");
    Run r(url, nullptr);
    const size_t hops = s.a.Requests().size() + s.tls.Requests().size();
    if (row.followed) {
      EXPECT_EQ(hops, 2u);
      EXPECT_EQ(r.Saved(), std::vector<std::string>{"OK"});
      EXPECT_TRUE(r.view.failures.empty()) << r.view.failures.front();
    } else {
      EXPECT_EQ(hops, 1u);
      EXPECT_TRUE(r.Saved().empty());
      EXPECT_EQ(r.view.failures, std::vector<std::string>{"1: " + url + ": " + row.reason});
      EXPECT_THAT(r.view.memo, testing::Contains("] Size=0"));
    }
  }
}

// A redirect back to a URL met before is a loop only when the jar holds the
// same cookies for it as then: a server that sets a session cookie and sends
// the client back gets the file asked for. Such hops count as any hop.
TEST_F(RedirectRules, SameUrlAgainIsALoopOnlyWithTheJarUnchanged) {
  struct Row {
    const char* name;
    std::vector<std::string> answers;  // of /1 and /2, in the order asked
    int32_t max_redirs;
    size_t requests;
    std::string failure;      // empty: "OK" saved
    std::string last_cookie;  // the Cookie line of the last request; empty: none
  };
  const std::string ok = HttpOk("OK", {kPng});
  const Row rows[] = {
      {"sets a cookie, then the file", {Redirect(302, "/1", {"Set-Cookie: sid=1"}), ok}, 20, 2, "", "sid=1"},
      {"sets nothing", {Redirect(302, "/1")}, 20, 1, "redirect loop", ""},
      {"sets the same cookie again",
       {Redirect(302, "/1", {"Set-Cookie: sid=1"}), Redirect(302, "/1", {"Set-Cookie: sid=1"})},
       20,
       2,
       "redirect loop",
       "sid=1"},
      {"a new cookie each time, up to --max-redirs",
       {Redirect(302, "/1", {"Set-Cookie: n=1"}), Redirect(302, "/1", {"Set-Cookie: n=2"}),
        Redirect(302, "/1", {"Set-Cookie: n=3"})},
       2,
       3,
       "too many redirects",
       "n=2"},
      {"through another URL that sets it",
       {Redirect(302, "/2"), Redirect(302, "/1", {"Set-Cookie: sid=1"}), ok},
       20,
       3,
       "",
       "sid=1"},
      {"through another URL, nothing set",
       {Redirect(302, "/2"), Redirect(302, "/1")},
       20,
       2,
       "redirect loop",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Servers s;
    for (const std::string& answer : row.answers) s.a.Play(Script().Send(answer));
    const std::string url = s.a.Url("/1");
    Run r(url, [&](TRunOptions& o) { o.MaxRedirects = row.max_redirs; });
    const std::vector<std::string> requests = s.a.Requests();
    EXPECT_EQ(requests.size(), row.requests);
    if (row.last_cookie.empty())
      EXPECT_THAT(requests.back(), Not(HasSubstr("\r\nCookie:")));
    else
      EXPECT_THAT(requests.back(), HasSubstr("\r\nCookie: " + row.last_cookie + "\r\n"));
    if (row.failure.empty()) {
      EXPECT_EQ(r.Saved(), std::vector<std::string>{"OK"});
      EXPECT_TRUE(r.view.failures.empty()) << r.view.failures.front();
    } else {
      EXPECT_TRUE(r.Saved().empty());
      EXPECT_EQ(r.view.failures, std::vector<std::string>{"1: " + url + ": " + row.failure});
    }
  }
}

}  // namespace
}  // namespace pixreel

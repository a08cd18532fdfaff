// -L against scripted servers: how a chain of hops ends, what each hop's
// request carries, which Locations are followed, and when a hop back to a
// URL met before is a loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/frontend/command_line.h"
#include "app/run/batch_run.h"
#include "support/run_fixture.h"
#include "support/run_scenarios.h"
#include "support/test_pki.h"

namespace pixreel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using test::HttpOk;
using test::kHyphens;
using test::LoopbackServer;
using test::OwnRun;
using test::Redirect;
using test::Script;

const std::string kPng = "Content-Type: image/png";

// Two plain servers on 127.0.0.1 and one over TLS, named localhost by its
// certificate: "localhost" and "127.0.0.1" are two hosts of one machine.
struct Servers {
  explicit Servers(const test::TestPki& pki)
      : tls(test::TlsIdentity{pki.Cert("localhost"), pki.Key("localhost")}) {}
  LoopbackServer a, b, tls;
  // a's URL under the other name of the loopback host.
  std::string LocalhostA(const std::string& path) const {
    return "http://localhost:" + std::to_string(a.Port()) + path;
  }
  // Each {a}, {b} and {tls} of Text as the host:port of its URLs.
  std::string Expand(std::string Text) const {
    const std::pair<std::string, std::string> names[] = {
        {"{a}", a.HostPort()}, {"{b}", b.HostPort()}, {"{tls}", "localhost:" + std::to_string(tls.Port())}};
    for (const auto& [name, host_port] : names)
      for (size_t at; (at = Text.find(name)) != std::string::npos;) Text.replace(at, name.size(), host_port);
    return Text;
  }
};

// The servers above, with the certificate authority the run trusts.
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

  // One URL fetched with -L and the given options; the view as it ended.
  struct Run : OwnRun {
    Run(const std::string& url, const std::function<void(TRunOptions&)>& options) : OwnRun(url) {
      run.FOptions.FollowRedirects = true;
      if (options) options(run.FOptions);
      run.Click();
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
    Servers servers(*pki_);
    const std::string url = row.play(servers);
    Run r(url, [&](TRunOptions& o) {
      o.Headers = row.headers;
      std::vector<std::string> operands;
      std::string error;
      if (row.referer) {
        ASSERT_EQ(ParseFlags({"-e", row.referer}, BindFlags(RunOptionRows(), o), operands, error),
                  TFlagsParse::Parsed)
            << error;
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
    Servers s(*pki_);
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
    Servers s(*pki_);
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

// -L: each hop's memo line, the last hop's body saved (never a redirect's),
// or the URL failed with nothing saved.
TEST(BatchRunRedirects, FollowedToTheirEndOrFailed) {
  test::TestPki pki;
  ASSERT_TRUE(pki.Ok()) << pki.Error();
  setenv("PIXREEL_CA_FILE", pki.CaFile().c_str(), 1);
  struct Expect {
    std::vector<std::string> hops;  // the Redirect lines' URLs
    std::string saved, failure;
  };
  struct Case {
    const char* name;
    int32_t max_redirs;
    std::function<Expect(Servers&)> play;
  };
  const std::string png = "Content-Type: image/png";
  const Case cases[] = {
      {"relative, with a cookie and the previous hop as Referer", 20,
       [&](Servers& s) {
         auto& [a, b, c] = s;
         a.Play(Script().Send(Redirect(302, "../h/2?x=1", {"Set-Cookie: s=1"})));
         a.Play(Script().Send(HttpOk("B", {png})));
         return Expect{{a.Url("/h/2?x=1")}, "B", ""};
       }},
      {"absolute", 20,
       [&](Servers& s) {
         auto& [a, b, c] = s;
         a.Play(Script().Send(Redirect(301, a.Url("/abs.png"))));
         a.Play(Script().Send(HttpOk("A", {png})));
         return Expect{{a.Url("/abs.png")}, "A", ""};
       }},
      {"another port, then 303 and 308", 20,
       [&](Servers& s) {
         auto& [a, b, c] = s;
         a.Play(Script().Send(Redirect(307, b.Url("/p"))));
         b.Play(Script().Send(Redirect(303, "/q")));
         b.Play(Script().Send(Redirect(308, "r.png")));
         b.Play(Script().Send(HttpOk("P", {png})));
         return Expect{{b.Url("/p"), b.Url("/q"), b.Url("/r.png")}, "P", ""};
       }},
      {"http to https", 20,
       [&](Servers& s) {
         auto& [a, b, c] = s;
         a.Play(Script().Send(Redirect(301, c.Url("/s.png"))));
         c.Play(Script().Send(HttpOk("S", {png})));
         return Expect{{c.Url("/s.png")}, "S", ""};
       }},
      {"loop", 20,
       [&](Servers& s) {
         auto& [a, b, c] = s;
         a.Play(Script().Send(Redirect(302, "/g/2")));
         a.Play(Script().Send(Redirect(302, "/g/1")));
         return Expect{{a.Url("/g/2")}, "", "redirect loop"};
       }},
      {"more hops than --max-redirs", 1,
       [&](Servers& s) {
         auto& [a, b, c] = s;
         a.Play(Script().Send(Redirect(302, "/g/2")));
         a.Play(Script().Send(Redirect(302, "/g/3")));
         return Expect{{a.Url("/g/2")}, "", "too many redirects"};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Servers s(pki);
    const Expect e = c.play(s);
    const LoopbackServer& a = s.a;
    OwnRun r(a.Url("/g/1"));
    r.run.FOptions.FollowRedirects = true;
    r.run.FOptions.MaxRedirects = c.max_redirs;
    r.run.FOptions.AutoReferer = true;
    r.run.Click();
    std::vector<std::string> memo{"[1/1] " + a.Url("/g/1")};
    for (const auto& hop : e.hops) memo.push_back(" Redirect: " + hop);
    memo.push_back(e.saved.empty() ? "ContentType: " : "ContentType: image/png");
    memo.push_back(e.saved.empty() ? "] Size=0" : "] Done.");
    memo.insert(memo.end(), {kHyphens, "] OK. "});
    EXPECT_EQ(r.view.memo, memo);
    EXPECT_EQ(r.Saved(), e.saved.empty() ? std::vector<std::string>{} : std::vector<std::string>{e.saved});
    EXPECT_EQ(r.view.failures, e.failure.empty()
                                   ? std::vector<std::string>{}
                                   : std::vector<std::string>{"1: " + a.Url("/g/1") + ": " + e.failure});
    if (c.name[0] == 'r') {
      const auto requests = a.Requests();
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_THAT(requests[1], HasSubstr("GET /h/2?x=1 HTTP/1.1\r\n"));
      EXPECT_THAT(requests[1], HasSubstr("\r\nReferer: " + a.Url("/g/1") + "\r\n"));
      EXPECT_THAT(requests[1], HasSubstr("\r\nCookie: s=1\r\n"));
    }
  }
  unsetenv("PIXREEL_CA_FILE");
}

}  // namespace
}  // namespace pixreel

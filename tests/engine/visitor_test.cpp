#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "base/codepage.h"
#include "engine/http/given_cookies.h"
#include "engine/http/idn_host.h"
#include "engine/http/visitor.h"
#include "support/code_page_guard.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/ports.h"

namespace pixreel {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using test::HttpOk;
using test::HttpResponse;
using test::LogCapture;
using test::LoopbackServer;
using test::Script;

class VisitorTest : public ::testing::Test {
 protected:
  test::CodePageGuard cp_{"UTF-8"};
  LoopbackServer server_;
  TVisitor visitor_;
  LogCapture log_{visitor_};

  // Fetches as the worker does: reset, then Get.
  std::string Fetch(const std::string& path) {
    visitor_.Reset();
    return visitor_.Get(server_.Url(path));
  }
  std::string LastRequest() {
    auto r = server_.Requests();
    return r.empty() ? std::string() : r.back();
  }
};

TEST_F(VisitorTest, RequestHeadOfAPlainGet) {
  visitor_.Prepare("MyHost:81/a?b");
  EXPECT_EQ(visitor_.FPort, 81);
  EXPECT_EQ(visitor_.RequestText(),
            "GET /a?b HTTP/1.1\r\n"
            "Accept: */*\r\n"
            "Accept-Language: zh-CN,en;q=0.5\r\n"
            "Accept-Encoding: gzip\r\n"
            "User-Agent: quelmar.visitor/1.0 (Win32; x86; )\r\n"
            "Host: myhost\r\n"
            "Connection: Close\r\n"
            "\r\n");
}

// The user's header lines (-H) against the plain head: a name the visitor
// sends takes that line's place, a blank value drops it, any other follows
// the visitor's lines; lines that could break the head are ignored.
TEST_F(VisitorTest, ExtraHeadersReplaceRemoveOrFollowTheOwnLines) {
  struct Case {
    std::vector<std::string> extra;
    std::vector<std::string> lines;  // the header lines expected, in order
  };
  const std::string ua = "User-Agent: quelmar.visitor/1.0 (Win32; x86; )";
  const std::vector<std::string> plain = {"Accept: */*",           "Accept-Language: zh-CN,en;q=0.5",
                                          "Accept-Encoding: gzip", ua,
                                          "Host: myhost",          "Connection: Close"};
  const Case cases[] = {
      {{"User-Agent: me/1"},
       {"Accept: */*", "Accept-Language: zh-CN,en;q=0.5", "Accept-Encoding: gzip", "User-Agent: me/1",
        "Host: myhost", "Connection: Close"}},
      {{"accept: text/html", "HOST:other:8080"},
       {"accept: text/html", "Accept-Language: zh-CN,en;q=0.5", "Accept-Encoding: gzip", ua,
        "HOST:other:8080", "Connection: Close"}},
      {{"Accept-Encoding:", "Accept-Language: \t "},
       {"Accept: */*", ua, "Host: myhost", "Connection: Close"}},
      {{"X-B: 2", "Connection: keep-alive", "X-A: 1", "X-T: a\tb"},
       {"Accept: */*", "Accept-Language: zh-CN,en;q=0.5", "Accept-Encoding: gzip", ua, "Host: myhost",
        "Connection: keep-alive", "X-B: 2", "X-A: 1", "X-T: a\tb"}},
      // Two of one name take the line's place together; a blank one beside
      // a value sends the value.
      {{"Accept: a", "X-A: 1", "accept: b", "X-A:"},
       {"Accept: a", "accept: b", "Accept-Language: zh-CN,en;q=0.5", "Accept-Encoding: gzip", ua,
        "Host: myhost", "Connection: Close", "X-A: 1"}},
      {{"X-Gone:"}, plain},
      // Ignored: a control byte, a line break, a name that is no token.
      {{"Host: evil\x01", "Host: a\r\nX-Evil: 1", "X-A: 1\n", "X A: 1", "Bad Host: x", ": v", "X-DEL: \x7f"},
       plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra[0]);
    visitor_.FExtraHeaders = c.extra;
    visitor_.Prepare("MyHost:81/a?b");
    std::string expected = "GET /a?b HTTP/1.1\r\n";
    for (const auto& l : c.lines) expected += l + "\r\n";
    EXPECT_EQ(visitor_.RequestText(), expected + "\r\n");
  }
  // The jar's Cookie line is one of the visitor's own.
  TRoom::StoreCookie(*visitor_.FCookieJar->HostCookies("myhost"), "a", "1");
  visitor_.FExtraHeaders = {"X-A: 1", "Cookie: mine=2"};
  EXPECT_THAT(visitor_.RequestText(), HasSubstr("\r\nConnection: Close\r\nCookie: mine=2\r\nX-A: 1\r\n\r\n"));
  visitor_.FExtraHeaders = {"Cookie:"};
  EXPECT_THAT(visitor_.RequestText(), HasSubstr("\r\nConnection: Close\r\n\r\n"));
}

// What the forms of a URL make of a fetch: the port, the request target
// (direct and through a proxy), the Host line and the Authorization line.
struct UrlFormCase {
  const char* url;
  int32_t port;
  const char* target;
  const char* proxy_target;
  const char* host;
  const char* authorization;  // "": no such line
};

TEST(UrlForms, PortTargetHostAndAuthorization) {
  const UrlFormCase cases[] = {
      {"http://h:81/p?q#frag", 81, "/p?q", "http://h:81/p?q", "h", ""},
      {"h:8080#x", 8080, "/", "h:8080", "h", ""},
      {"http://h/p#a?b", 80, "/p", "http://h/p", "h", ""},
      {"https://h#x", 443, "/", "https://h", "h", ""},
      {"http://user:pa%3Ass@H:81/p", 81, "/p", "http://H:81/p", "h", "Basic dXNlcjpwYTpzcw=="},
      {"http://us%40er@h/", 80, "/", "http://h/", "h", "Basic dXNAZXI6"},
      {"a@b@h?x@y", 80, "/?x@y", "h?x@y", "h", "Basic YUBiOg=="},
      {"https://Aladdin:open%20sesame@h/", 443, "/", "https://h/", "h", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"http://h/p@x", 80, "/p@x", "http://h/p@x", "h", ""},
      {"http://@h/", 80, "/", "http://h/", "h", ""},
      {"http://h:00081/", 81, "/", "http://h:00081/", "h", ""},
      {"http://h:65535/", 65535, "/", "http://h:65535/", "h", ""},
      {"http://[::1]:8080/x", 8080, "/x", "http://[::1]:8080/x", "[::1]", ""},
      {"https://[::1]/x", 443, "/x", "https://[::1]/x", "[::1]", ""},
      {"http://u:p@[FE80::1]:/x?q", 80, "/x?q", "http://[FE80::1]:/x?q", "[fe80::1]", "Basic dTpw"},
      {"http://u@Bücher.example:81/p", 81, "/p", "http://xn--bcher-kva.example:81/p", "xn--bcher-kva.example",
       "Basic dTo="},
      {"bücher.example/p", 80, "/p", "xn--bcher-kva.example/p", "xn--bcher-kva.example", ""},
  };
  test::CodePageGuard cp{"UTF-8"};
  for (const auto& c : cases) {
    TVisitor v;
    v.Prepare(c.url);
    EXPECT_EQ(v.FPort, c.port) << c.url;
    const std::string head = v.RequestText();
    EXPECT_THAT(head, StartsWith("GET " + std::string(c.target) + " HTTP/1.1\r\n")) << c.url;
    EXPECT_THAT(head, HasSubstr("\r\nHost: " + std::string(c.host) + "\r\n")) << c.url;
    if (*c.authorization)
      EXPECT_THAT(head, HasSubstr("\r\nHost: " + std::string(c.host) +
                                  "\r\nAuthorization: " + c.authorization + "\r\nConnection: Close\r\n"))
          << c.url;
    else
      EXPECT_THAT(head, Not(HasSubstr("Authorization"))) << c.url;
    // Through a proxy http sends the absolute URL; https goes through a
    // CONNECT tunnel, where the origin gets the origin form.
    v.FProxy.Enabled = true;
    const std::string through_proxy = v.FSecure ? c.target : c.proxy_target;
    EXPECT_THAT(v.RequestText(), StartsWith("GET " + through_proxy + " HTTP/1.1\r\n")) << c.url;
  }
}

// Two URLs of one origin: scheme, host and port as a fetch connects to
// them, a port left out being the scheme's.
TEST(UrlForms, OriginsAreSchemeHostAndPort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"http://h/p", "http://h:80/q?x", true},
      {"https://h/", "https://h:443/", true},
      {"HTTP://u:p@H:0081/", "http://h:81/#f", true},
      {"h:8080/x", "http://h:8080/", true},
      {"http://bücher.example/", "http://xn--bcher-kva.example/", true},
      {"https://h/", "http://h:443/", false},
      {"http://h/", "https://h:80/", false},
      {"http://h:81/", "http://h:82/", false},
      {"http://h/", "http://h.example/", false},
      {"http://127.0.0.1/", "http://localhost/", false},
  };
  test::CodePageGuard cp{"UTF-8"};
  for (const Case& c : cases)
    EXPECT_EQ(TVisitor::OriginOf(c.a) == TVisitor::OriginOf(c.b), c.same) << c.a << " " << c.b;
}

TEST_F(VisitorTest, SendsTheHeadItComposesAndReadsTheResponse) {
  server_.Play(Script().Send(HttpOk("0123456789", {"Content-Type: image/png"})).StaySilent(60000));
  visitor_.FUserAgent = "UA";
  EXPECT_EQ(Fetch("/a?b"), "0123456789");
  EXPECT_EQ(LastRequest(),
            "GET /a?b HTTP/1.1\r\nAccept: */*\r\nAccept-Language: zh-CN,en;q=0.5\r\n"
            "Accept-Encoding: gzip\r\nUser-Agent: UA\r\nHost: 127.0.0.1\r\nConnection: Close\r\n\r\n");
  EXPECT_EQ(visitor_.FStatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(visitor_.FContentLength, 10);
  EXPECT_EQ(visitor_.FContentType, "image/png");
  EXPECT_FALSE(visitor_.FHasError);
  // Ten bytes of ten end the body loop: the server, silent, never closed.
  auto lines = log_.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "\r\n[Info] OK. Error=False\r\n");
  EXPECT_THAT(log_.Lines(), Contains(HasSubstr("RemoteHost: 127.0.0.1")));
  EXPECT_THAT(log_.Lines(),
              Contains(HasSubstr("[Info] 正在连接到服务器： 127.0.0.1:" + std::to_string(server_.Port()))));
  EXPECT_THAT(log_.Lines(), Contains(HasSubstr("[Info] 连接成功.")));
  EXPECT_THAT(log_.Lines(), Contains(HasSubstr("发送成功，等待服务器返回...")));
}

TEST_F(VisitorTest, UserinfoIsSentAsAuthorizationAndMaskedInTheLog) {
  server_.Play(Script().Send(HttpOk("x")));
  visitor_.Reset();
  visitor_.Get("http://user:pa%3Ass@127.0.0.1:" + std::to_string(server_.Port()) + "/x");
  EXPECT_THAT(LastRequest(), StartsWith("GET /x HTTP/1.1\r\n"));
  EXPECT_THAT(LastRequest(), HasSubstr("\r\nHost: 127.0.0.1\r\nAuthorization: Basic dXNlcjpwYTpzcw==\r\n"));
  EXPECT_THAT(log_.Lines(), Contains(HasSubstr("\r\nAuthorization: Basic ***\r\n")));
  EXPECT_THAT(log_.Lines(), Each(Not(HasSubstr("dXNlcjpwYTpzcw"))));
  EXPECT_THAT(log_.Lines(), Each(Not(HasSubstr("pa%3Ass"))));
  EXPECT_THAT(log_.Lines(), Contains("RemoteHost: 127.0.0.1"));
  EXPECT_EQ(visitor_.FBody->ToString(), "x");
}

TEST(VisitorIpv6, LiteralIsConnectedToAndItsHostLineHasBrackets) {
  if (!LoopbackServer::Ipv6LoopbackAvailable()) GTEST_SKIP() << "no ::1 on this machine";
  LoopbackServer server{LoopbackServer::OnIpv6Loopback{}};
  server.Play(Script().Send(HttpOk("six")));
  TVisitor visitor;
  LogCapture log(visitor);
  visitor.Reset();
  EXPECT_EQ(visitor.Get("http://[::1]:" + std::to_string(server.Port()) + "/x"), "six");
  EXPECT_FALSE(visitor.FHasError);
  EXPECT_EQ(visitor.FHost, "::1");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_THAT(server.Requests()[0], StartsWith("GET /x HTTP/1.1\r\n"));
  EXPECT_THAT(server.Requests()[0], HasSubstr("\r\nHost: [::1]\r\n"));
  EXPECT_THAT(log.Lines(), Contains("RemoteHost: ::1"));
  EXPECT_THAT(log.Lines(), Contains("[Info] 正在连接到服务器： [::1]:" + std::to_string(server.Port())));
}

TEST(HostToAscii, NamesPastAsciiBecomeTheirALabel) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"bücher.example", "xn--bcher-kva.example"},
      {"bÜcher.example", "xn--bcher-kva.example"},  // mapped to lower case
      {"例え.テスト", "xn--r8jz45g.xn--zckzah"},
      {"straße.de", "xn--strae-oqa.de"},  // non-transitional: ß stays
      {"plain.example", "plain.example"},
      {"xn--bcher-kva.example", "xn--bcher-kva.example"},
      {"\xcc\x81"
       "a.example",
       std::nullopt},  // a label may not start with a combining mark
      {"b\xff"
       "cher.example",
       std::nullopt},  // no UTF-8
  };
  test::CodePageGuard cp{"UTF-8"};
  for (const auto& [host, want] : cases) EXPECT_EQ(HostToAscii(host), want) << host;
  // The host's bytes are in the code page.
  ASSERT_TRUE(SetCodePage("GBK"));
  EXPECT_EQ(HostToAscii("b\xa8\xb9"
                        "cher.example"),
            "xn--bcher-kva.example");
}

TEST_F(VisitorTest, NamePastAsciiIsSentAsItsALabel) {
  // Through a proxy the name is only sent, never resolved here.
  server_.Play(Script().Send(HttpOk("x")));
  visitor_.FProxy = {"127.0.0.1", server_.Port(), true};
  visitor_.Reset();
  visitor_.Get("http://Bücher.example/x");
  EXPECT_THAT(LastRequest(), StartsWith("GET http://xn--bcher-kva.example/x HTTP/1.1\r\n"));
  EXPECT_THAT(LastRequest(), HasSubstr("\r\nHost: xn--bcher-kva.example\r\n"));
  EXPECT_EQ(visitor_.FBody->ToString(), "x");
  // Directly, the resolver gets the A-label (a name under .invalid never
  // resolves); a name that is no IDN is refused before any of it.
  visitor_.FProxy = {};
  visitor_.Reset();
  visitor_.Get("http://bücher.invalid/x");
  EXPECT_EQ(log_.Lines().back(), "[ERROR] Host not found: xn--bcher-kva.invalid");
  visitor_.Reset();
  visitor_.Get(
      "http://\xcc\x81"
      "a.example/x");
  EXPECT_TRUE(visitor_.FHasError);
  EXPECT_EQ(log_.Lines().back(), "[ERROR] Invalid host name.");
  EXPECT_EQ(server_.ConnectionCount(), 1u);
}

TEST_F(VisitorTest, ProxyRequestCarriesTheWholeUrlAndTheHostWithoutPort) {
  server_.Play(Script().Send(HttpOk("x")));
  visitor_.FProxy = {"127.0.0.1", server_.Port(), true};
  visitor_.Reset();
  visitor_.Get("http://MyHost:81/a?b");
  EXPECT_EQ(LastRequest().substr(0, LastRequest().find("\r\n")), "GET http://MyHost:81/a?b HTTP/1.1");
  EXPECT_THAT(LastRequest(), HasSubstr("\r\nHost: myhost\r\n"));
  EXPECT_THAT(log_.Lines(), Contains(HasSubstr("[Info] 正在连接到代理服务器： 127.0.0.1:" +
                                               std::to_string(server_.Port()))));
  EXPECT_EQ(visitor_.FBody->ToString(), "x");
}

TEST_F(VisitorTest, PostSendsTheFormAfterTheHead) {
  server_.Play(Script().Send(HttpOk("ok")));
  visitor_.Reset();
  visitor_.Post(server_.Url("/form"), "a=1&b=2&");
  const std::string r = LastRequest();
  EXPECT_THAT(r, HasSubstr("Connection: Close\r\nContent-Length: 7\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\nCache-Control: no-cache\r\n"
                           "\r\na=1&b=2"));
  EXPECT_EQ(r.substr(r.size() - 11), "\r\n\r\na=1&b=2");
  EXPECT_THAT(r, Not(HasSubstr("Referer:")));  // first fetch of this visitor

  // An unknown content type sends no body and announces 0.
  server_.Play(Script().Send(HttpOk("ok")));
  visitor_.Reset();
  visitor_.FRequestContentType = "multipart/form-data; boundary=x";
  visitor_.Post(server_.Url("/form2"), "a=1");
  const std::string r2 = LastRequest();
  EXPECT_THAT(r2, HasSubstr("Content-Length: 0\r\nContent-Type: multipart/form-data; boundary=x\r\n"));
  EXPECT_EQ(r2.substr(r2.size() - 4), "\r\n\r\n");
  // The previous fetch's URL became the referer.
  EXPECT_THAT(r2, HasSubstr("Referer: " + server_.Url("/form") + "\r\n"));
}

TEST(EncodeForm, RejoinsItemsWithoutTheFinalAmpersand) {
  const std::pair<const char*, const char*> cases[] = {
      {"a=1&b=2&", "a=1&b=2"},  {"a=1", "a=1"},    {"", ""},           {"&a=1", "&a=1"},
      {"a=1&&b=2", "a=1&&b=2"}, {"a=1&&", "a=1&"}, {"x=a=b", "x=a=b"}, {"plain&k=v", "plain&k=v"},
  };
  TVisitor v;
  for (auto [data, form] : cases) {
    v.FPostData = data;
    v.EncodeForm();
    EXPECT_EQ(v.FFormData, form) << data;
  }
}

TEST_F(VisitorTest, CookiesAreKeptPerHostReplacedRemovedAndSentBack) {
  struct Step {
    const char* set_cookie;          // header line sent by the server, or nullptr
    const char* expect_cookie_line;  // Cookie line expected in the NEXT request, "" for none
  };
  const Step steps[] = {
      {"Set-Cookie: a=1; Path=/", "Cookie: a=1"},
      {"Set-Cookie: b=2", "Cookie: a=1;b=2"},
      {"Set-Cookie: A=2", "Cookie: A=2;b=2"},
      {"set-cookie: c=3", "Cookie: A=2;b=2"},  // lower-case name stores nothing
      {"Set-Cookie:", "Cookie: A=2;b=2"},
      {"Set-Cookie: ; Path=/", "Cookie: A=2;b=2"},
      // A control byte (tab aside) or DEL anywhere in the value: not stored.
      {"Set-Cookie: x=1\nX-Evil: y", "Cookie: A=2;b=2"},
      {"Set-Cookie: x=1\rX-Evil: y", "Cookie: A=2;b=2"},
      {"Set-Cookie: x=1\x7f", "Cookie: A=2;b=2"},
      {"Set-Cookie: x=1; Pa\x01th=/", "Cookie: A=2;b=2"},
      {"Set-Cookie: t=a\tb", "Cookie: A=2;b=2;t=a\tb"},
      {"Set-Cookie: a=", "Cookie: b=2;t=a\tb"},
      {"Set-Cookie: b=", "Cookie: t=a\tb"},
      {"Set-Cookie: t=", ""},
  };
  for (const auto& s : steps) {
    server_.Play(Script().Send(HttpResponse("HTTP/1.1 200 OK", {s.set_cookie, "Content-Length: 0"}, "")));
    Fetch("/c");
    server_.Play(Script().Send(HttpOk("")));
    Fetch("/check");
    const std::string r = LastRequest();
    size_t at = r.find("\r\nCookie: ");
    std::string line = at == std::string::npos ? "" : r.substr(at + 2, r.find("\r\n", at + 2) - at - 2);
    EXPECT_EQ(line, s.expect_cookie_line) << "after " << s.set_cookie;
  }
}

// The user's cookies (-b): a Netscape file's lines and cookie text, and
// which host's jar list each one reaches.
TEST(GivenCookies, FileAndTextCookiesGoToTheHostsTheirDomainsMatch) {
  const int64_t now = 2000000000;
  const std::string file =
      "# Netscape HTTP Cookie File\n"
      "\n"
      "example.com\tFALSE\t/\tFALSE\t0\texact\t1\n"
      ".example.com\tFALSE\t/a\tFALSE\t2000000001\tdot\t2\r\n"
      "#HttpOnly_example.com\tTRUE\t/\tFALSE\t0\thttponly\t3\n"
      "Example.COM\tFALSE\t/\tTRUE\t0\tsecure\t4\n"
      "example.com\tFALSE\t/\tFALSE\t1999999999\texpired\t5\n"
      "example.com\tFALSE\t/\tFALSE\tsoon\tbadexpiry\t6\n"
      "example.com\tFALSE\t/\tFALSE\t0\tshort\n"
      "# example.com\tFALSE\t/\tFALSE\t0\tcomment\t7\n"
      "example.com\tFALSE\t/\tFALSE\t0\tctl\ta\x01z\n"
      "example.com\tFALSE\t/\tFALSE\t0\ttabbed\ta\tb\n"
      "127.0.0.1\tTRUE\t/\tFALSE\t0\tip\t8\n"
      "0.0.1\tTRUE\t/\tFALSE\t0\tnotunder\t9\n"
      "other.org\tTRUE\t/\tFALSE\t0\tother\t10\n"
      "..example.com\tTRUE\t/\tFALSE\t0\ttwodots\t11\n";
  std::vector<TGivenCookie> cookies = ParseCookieFile(file, now);
  // Every domain kept is a host name's: lower case, no dot at its start.
  for (const TGivenCookie& c : cookies) {
    EXPECT_FALSE(c.Domain.empty() || c.Domain.front() == '.') << c.Name << " " << c.Domain;
    EXPECT_EQ(c.Domain.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << c.Domain;
  }
  const std::vector<TGivenCookie> text = ParseCookieText("t=1;  u = 2 ; bare; =x");
  cookies.insert(cookies.end(), text.begin(), text.end());
  struct Case {
    const char* host;
    bool https;
    const char* cookie;  // the jar's Cookie line value for the host
  };
  const Case cases[] = {
      {"example.com", false, "exact=1;dot=2;httponly=3;tabbed=a\tb;t=1;u=2"},
      {"example.com", true, "exact=1;dot=2;httponly=3;secure=4;tabbed=a\tb;t=1;u=2"},
      {"img.example.com", false, "dot=2;httponly=3;t=1;u=2"},
      {"badexample.com", false, "t=1;u=2"},
      {"127.0.0.1", false, "ip=8;t=1;u=2"},
      {"a.other.org", false, "other=10;t=1;u=2"},
  };
  for (const Case& c : cases) {
    TRoom jar;
    StoreGivenCookies(jar, c.host, c.https, cookies);
    EXPECT_EQ(CookieString(*jar.HostCookies(c.host)), c.cookie) << c.host << (c.https ? " https" : "");
  }
  EXPECT_TRUE(IsCookieText("a=1"));
  EXPECT_FALSE(IsCookieText("cookies.txt"));
}

// 50,000 cookies in one response (a head under 1 MiB): the jar keeps the
// newest of them, in the order first stored.
TEST_F(VisitorTest, CookieJarOfAHostKeepsItsNewestCookies) {
  constexpr size_t kMax = TRoom::kMaxCookiesPerHost;
  auto name = [](size_t i) {
    char b[16];
    std::snprintf(b, sizeof b, "c%zx", i);
    return std::string(b);
  };
  std::vector<std::string> headers;
  for (size_t i = 0; i < 50000; ++i) headers.push_back("Set-Cookie:" + name(i) + "=1");
  headers.push_back("Content-Length: 0");
  server_.Play(Script().Send(HttpResponse("HTTP/1.1 200 OK", headers, "")));
  Fetch("/many");
  EXPECT_FALSE(visitor_.FHasError);
  const TStringList* jar = visitor_.FCookieJar->HostCookies(visitor_.FHost);
  ASSERT_EQ(jar->Count(), kMax);
  const size_t first = 50000 - kMax;
  for (size_t k = 0; k < kMax; ++k) ASSERT_EQ((*jar)[k], name(first + k) + "=1") << k;

  // A replaced cookie keeps its age, so the oldest goes even when just set.
  server_.Play(Script().Send(
      HttpResponse("HTTP/1.1 200 OK",
                   {"Set-Cookie: " + name(first) + "=2", "Set-Cookie: " + name(first + 1) + "=2",
                    "Set-Cookie: fresh=1", "Content-Length: 0"},
                   "")));
  Fetch("/more");
  ASSERT_EQ(jar->Count(), kMax);
  EXPECT_EQ((*jar)[0], name(first + 1) + "=2");
  EXPECT_EQ((*jar)[kMax - 1], "fresh=1");
  EXPECT_EQ(jar->IndexOfName(name(first)), -1);

  server_.Play(Script().Send(HttpOk("")));
  Fetch("/check");
  EXPECT_THAT(LastRequest(), HasSubstr("\r\nCookie: " + CookieString(*jar) + "\r\n"));
}

TEST(ParseHeaders, CookieOfMoreThan4096BytesIsNotStored) {
  TVisitor v;
  v.FHost = "h";
  v.FHeaders->Add("Set-Cookie: a=" + std::string(4095, 'v'));
  v.FHeaders->Add("Set-Cookie: b=" + std::string(4096, 'v'));
  v.ParseHeaders();
  const TStringList* jar = v.FCookieJar->HostCookies("h");
  ASSERT_EQ(jar->Count(), 1u);
  EXPECT_EQ(jar->Name(0), "a");
}

TEST(ParseHeaders, ReadsLengthTypeAndCoding) {
  struct Case {
    std::vector<std::string> headers;
    int64_t length;
    const char* type;
    const char* transfer;
  };
  const Case cases[] = {
      {{"Content-Length: 10"}, 10, "", ""},
      {{"Content-Length : 10"}, -1, "", ""},
      // A sign, then decimal in 64 bits, or hexadecimal in 32; nothing
      // negative, no blank inside.
      {{"Content-Length: 0x10"}, 16, "", ""},
      {{"Content-Length: 0X10"}, 16, "", ""},
      {{"Content-Length: x1f"}, 31, "", ""},
      {{"Content-Length: $10"}, 16, "", ""},
      {{"Content-Length: +5"}, 5, "", ""},
      {{"Content-Length: +3000000000"}, 3000000000, "", ""},
      {{"Content-Length: -0"}, 0, "", ""},
      {{"Content-Length: -5"}, -1, "", ""},
      {{"Content-Length: -$10"}, -1, "", ""},
      {{"Content-Length: $FFFFFFFF"}, -1, "", ""},
      {{"Content-Length: 0x100000000"}, -1, "", ""},
      {{"Content-Length: 0x"}, -1, "", ""},
      {{"Content-Length: + 5"}, -1, "", ""},
      {{"Content-Length: 5 5"}, -1, "", ""},
      {{"Content-Length:  5 "}, 5, "", ""},
      {{"Content-Length: 3000000000"}, 3000000000, "", ""},
      {{"Content-Length: 9223372036854775807"}, INT64_MAX, "", ""},
      {{"Content-Length: 9223372036854775808"}, -1, "", ""},
      {{"Content-Length:"}, -1, "", ""},
      {{"Content-Length: 12abc"}, -1, "", ""},
      {{"content-length: 5", "Content-Length: 6"}, 5, "", ""},
      {{"Content-Type: text/html; charset=utf-8"}, -1, "text/html", ""},
      {{"Content-Type: text/html ;charset=utf-8"}, -1, "text/html ", ""},
      {{"Content-Type:  image/png  "}, -1, "image/png", ""},
      {{"Transfer-Encoding:  chunked "}, -1, "", "chunked"},
      {{"Transfer-Encoding: Chunked", "Content-Length: 100"}, -1, "", "Chunked"},
      {{"Transfer-Encoding: identity", "Content-Length: 100"}, 100, "", "identity"},
  };
  for (const auto& c : cases) {
    TVisitor v;
    v.FHost = "h";
    for (const auto& h : c.headers) v.FHeaders->Add(h);
    v.ParseHeaders();
    EXPECT_EQ(v.FContentLength, c.length) << c.headers[0];
    EXPECT_EQ(v.FContentType, c.type) << c.headers[0];
    EXPECT_EQ(v.FTransferEncoding, c.transfer) << c.headers[0];
  }
}

TEST_F(VisitorTest, ShortBodyThenCloseIsALengthError) {
  server_.Play(Script().Send(HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 10"}, "012345")).Close());
  Fetch("/short");
  EXPECT_TRUE(visitor_.FHasError);
  EXPECT_EQ(visitor_.FBody->ToString(), "012345");
  EXPECT_THAT(log_.Lines(), Contains(HasSubstr(" ] Content-Length Error.")));
  EXPECT_EQ(log_.Lines().back(), "\r\n[Info] OK. Error=True\r\n");
}

TEST_F(VisitorTest, LyingLengthOnlyCostsTheBytesThatCame) {
  server_.Play(
      Script().Send(HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 2147483647"}, "0123456789")).Close());
  Fetch("/lying");
  EXPECT_EQ(visitor_.FContentLength, 2147483647);
  EXPECT_EQ(visitor_.FBody->ToString(), "0123456789");
  EXPECT_EQ(visitor_.FResponse.BodyBytes, 10);
  EXPECT_TRUE(visitor_.FHasError);
}

// Bytes past the announced length, in the same read or later, are no part
// of the response.
TEST_F(VisitorTest, BodyLongerThanItsLengthIsCutAtTheLength) {
  const std::string response = HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 5"}, "0123456789abcdef");
  for (size_t piece : {response.size(), size_t{3}}) {
    SCOPED_TRACE(piece);
    server_.Play(Script().SendInPieces(response, piece).Close());
    Fetch("/long");
    EXPECT_EQ(visitor_.FBody->ToString(), "01234");
    EXPECT_EQ(visitor_.FRawBody->ToString(), "01234");
    EXPECT_EQ(visitor_.FResponse.BodyBytes, 5);
    EXPECT_FALSE(visitor_.FHasError);
  }
}

TEST_F(VisitorTest, BodyWithoutLengthIsReadUntilTheServerCloses) {
  std::string body(100000, 'z');
  server_.Play(Script().SendInPieces(HttpResponse("HTTP/1.1 200 OK", {}, body), 7000, 1).Close());
  Fetch("/nolength");
  EXPECT_EQ(visitor_.FBody->Size(), 100000);
  EXPECT_EQ(visitor_.FContentLength, -1);
  EXPECT_FALSE(visitor_.FHasError);
}

// A reset during the body is logged and drops the bytes read; the error
// flag of a body that is not chunked is its length test's: without a
// length it ends False, as a close would.
TEST_F(VisitorTest, ResetDuringTheBodyIsLoggedAndTheLengthTestSetsTheFlag) {
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    bool error;
  };
  const Case cases[] = {
      {"no length", {}, false},
      {"short of its length", {"Content-Length: 100"}, true},
      {"chunked", {"Transfer-Encoding: chunked"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(visitor_);
    server_.Play(
        Script().Send(HttpResponse("HTTP/1.1 200 OK", c.headers, "7\r\npartial")).Pause(100).Reset());
    Fetch("/reset");
    EXPECT_EQ(visitor_.FHasError, c.error);
    EXPECT_EQ(visitor_.FResponse.SocketError, ECONNRESET);
    EXPECT_THAT(log.Lines(), Contains(HasSubstr("[ERROR] CODE:" + std::to_string(ECONNRESET))));
    EXPECT_EQ(visitor_.FRawBody->Size(), 0);
    EXPECT_EQ(log.Lines().back(),
              c.error ? "\r\n[Info] OK. Error=True\r\n" : "\r\n[Info] OK. Error=False\r\n");
  }
}

TEST_F(VisitorTest, ServerClosingWithoutAByteLeavesEverythingEmpty) {
  server_.Play(Script().Close());
  Fetch("/nothing");
  EXPECT_EQ(visitor_.FStatusLine, "");
  EXPECT_EQ(visitor_.FHeaders->Count(), 0u);
  EXPECT_EQ(visitor_.FContentLength, -1);
  EXPECT_EQ(visitor_.FBody->Size(), 0);
  EXPECT_EQ(log_.Lines().back(), "\r\n[Info] OK. Error=False\r\n");
}

TEST_F(VisitorTest, RefusedConnectionIsASocketError) {
  // A fetch that succeeds first, so the reset's work is visible.
  server_.Play(Script().Send(HttpOk("first", {"Content-Type: text/html"})));
  Fetch("/ok");
  visitor_.Reset();
  visitor_.Get(test::RefusingUrl("/x"));
  EXPECT_TRUE(visitor_.FHasError);
  EXPECT_THAT(log_.Lines(), Contains(HasSubstr("[ERROR] CODE:" + std::to_string(ECONNREFUSED))));
  EXPECT_EQ(visitor_.FContentLength, -1);
  EXPECT_EQ(visitor_.FContentType, "");
  EXPECT_EQ(visitor_.FBody->Size(), 0);
  EXPECT_FALSE(log_.Lines().back().starts_with("\r\n[Info] OK."));  // no exchange ran
}

TEST_F(VisitorTest, HostNameThatDoesNotResolveEndsWithHostNotFound) {
  visitor_.Reset();
  EXPECT_EQ(visitor_.Get("http://No-Such-Host.invalid:" + std::to_string(server_.Port()) + "/x"), "");
  EXPECT_TRUE(visitor_.FHasError);
  const auto lines = log_.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[ERROR] Host not found: no-such-host.invalid");
  EXPECT_THAT(lines, Each(Not(HasSubstr("[ERROR] CODE:"))));
  EXPECT_THAT(lines, Each(Not(HasSubstr("[Info] 连接成功."))));
}

TEST_F(VisitorTest, EmptyOrUnspecifiedHostIsAFailedConnection) {
  // The loopback server listens on this machine, where a connect to
  // 0.0.0.0 would land: it must see nothing.
  const std::string port = std::to_string(server_.Port());
  const std::string urls[] = {":" + port + "/x", "http://0.0.0.0:" + port + "/x", "http://0:" + port + "/x"};
  for (const auto& url : urls) {
    LogCapture log(visitor_);
    visitor_.Reset();
    EXPECT_EQ(visitor_.Get(url), "") << url;
    EXPECT_TRUE(visitor_.FHasError) << url;
    EXPECT_THAT(log.Lines(), Contains(HasSubstr("[ERROR] CODE:" + std::to_string(EADDRNOTAVAIL)))) << url;
    EXPECT_THAT(log.Lines(), Each(Not(HasSubstr("[Info] 连接成功.")))) << url;
  }
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST_F(VisitorTest, HeadersHookCanRefuseTheBody) {
  server_.Play(Script().Send(HttpOk("body bytes")));
  std::vector<int64_t> progress;
  visitor_.OnHeaders = [](TVisitor*, bool& accept) { accept = false; };
  visitor_.OnProgress = [&](TVisitor*, int64_t received, int64_t) { progress.push_back(received); };
  Fetch("/refused");
  EXPECT_EQ(visitor_.FRawBody->Size(), 0);
  EXPECT_EQ(visitor_.FBody->Size(), 0);
  EXPECT_FALSE(visitor_.FHasError);
  EXPECT_EQ(progress, std::vector<int64_t>{0});
  EXPECT_THAT(log_.Lines(), Each(Not(HasSubstr("Content-Length Error"))));
}

TEST_F(VisitorTest, HeadWithAPositiveLengthIsALengthError) {
  server_.Play(Script().Send(HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 5"}, "")).Close());
  visitor_.Reset();
  visitor_.Prepare(server_.Url("/head"));
  visitor_.FMethod = rmHead;
  visitor_.Connect();
  EXPECT_TRUE(LastRequest().starts_with("HEAD /head HTTP/1.1\r\n"));
  EXPECT_TRUE(visitor_.FHasError);
  EXPECT_THAT(log_.Lines(), Contains(HasSubstr(" ] Content-Length Error.")));
}

TEST_F(VisitorTest, ErrorPageIsReadLikeAnyOther) {
  server_.Play(Script().Send(
      HttpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 9", "Content-Type: text/html"}, "not found")));
  EXPECT_EQ(Fetch("/missing"), "not found");
  EXPECT_EQ(visitor_.FStatusLine, "HTTP/1.1 404 Not Found");
  EXPECT_FALSE(visitor_.FHasError);
}

TEST_F(VisitorTest, HookReenteringGetIsRefusedAndTheExchangeGoesOn) {
  server_.Play(Script().Send(HttpOk("abc")));
  std::string inner = "unset";
  visitor_.OnProgress = [&](TVisitor* v, int64_t received, int64_t) {
    if (received == 0) inner = v->Get(test::RefusingUrl("/elsewhere"));
  };
  EXPECT_EQ(Fetch("/outer"), "abc");
  EXPECT_EQ(inner, "");
  EXPECT_THAT(log_.Lines(), Contains(HasSubstr("[Info] 系统忙，请稍后重试。")));
  EXPECT_FALSE(visitor_.FHasError);
  EXPECT_EQ(server_.ConnectionCount(), 1u);
}

TEST_F(VisitorTest, HeaderLineArrivingInTwoPiecesIsReadWhole) {
  server_.Play(Script()
                   .Send("HTTP/1.1 200 OK\r\nContent-Ty")
                   .Pause(200)
                   .Send("pe: image/gif\r\nContent-Length: 2\r\n\r\nGI"));
  Fetch("/pieces");
  ASSERT_EQ(visitor_.FHeaders->Count(), 2u);
  EXPECT_EQ((*visitor_.FHeaders)[0], "Content-Type: image/gif");
  EXPECT_EQ(visitor_.FContentType, "image/gif");
  EXPECT_FALSE(visitor_.FHasError);
}

TEST_F(VisitorTest, ResponseGroundAtEveryPieceSizeGivesTheSameResult) {
  const std::string body = "<html>grind</html>";
  const std::string response = HttpOk(body, {"Content-Type: text/html", "X-Long: " + std::string(700, 'v')});
  for (size_t piece : {1u, 2u, 3u, 7u, 64u, 511u, 512u, 513u}) {
    server_.Play(Script().SendInPieces(response, piece));
    EXPECT_EQ(Fetch("/g"), body) << "piece " << piece;
    EXPECT_EQ(visitor_.FContentType, "text/html") << "piece " << piece;
    EXPECT_EQ(visitor_.FHeaders->Count(), 3u) << "piece " << piece;
    EXPECT_FALSE(visitor_.FHasError) << "piece " << piece;
  }
}

TEST_F(VisitorTest, ResponseCutAtAnyOffsetEndsWithoutHangingOrCrashing) {
  const std::string body(300, 'b');
  const std::string response = HttpOk(body, {"Content-Type: image/jpeg"});
  for (size_t cut = 0; cut < response.size(); cut += 13) {
    server_.Play(Script().Send(response.substr(0, cut)).Close());
    Fetch("/cut");
    const std::string got = visitor_.FBody->ToString();
    EXPECT_EQ(got, body.substr(0, got.size())) << "cut " << cut;
    if (visitor_.FContentLength > 0) {
      EXPECT_TRUE(visitor_.FHasError) << "cut " << cut;
    }
  }
}

TEST_F(VisitorTest, BlanksAndControlBytesInThePathArePercentEncoded) {
  server_.Play(Script().Send(HttpOk("ok")));
  Fetch("/a b\r\nX-Injected: 1?q=\x7f");
  const std::string r = LastRequest();
  EXPECT_TRUE(r.starts_with("GET /a%20b%0D%0AX-Injected:%201?q=%7F HTTP/1.1\r\n")) << r;
  EXPECT_THAT(r, Not(HasSubstr("\r\nX-Injected")));
}

TEST_F(VisitorTest, HostWithControlBytesIsRefusedBeforeConnecting) {
  visitor_.Reset();
  visitor_.Get(std::string("http://127.0.0.1\r\nX:") + std::to_string(server_.Port()) + "/x");
  EXPECT_TRUE(visitor_.FHasError);
  EXPECT_THAT(log_.Lines(), Contains(HasSubstr("[ERROR] Invalid host name.")));
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST_F(VisitorTest, PortThatIsNoNumberFrom1To65535IsRefusedBeforeConnecting) {
  const uint16_t p = server_.Port();
  char hex[8];
  std::snprintf(hex, sizeof hex, "$%x", p);
  // Each of these reached some port before: 80, or the server's own.
  const std::string ports[] = {"80x", "0",          std::to_string(p + 65536), hex, "+" + std::to_string(p),
                               "-1",  "99999999999"};
  for (const auto& port : ports) {
    LogCapture log(visitor_);
    visitor_.Reset();
    EXPECT_EQ(visitor_.Get("http://127.0.0.1:" + port + "/x"), "") << port;
    EXPECT_TRUE(visitor_.FHasError) << port;
    EXPECT_EQ(visitor_.FPort, 0) << port;
    EXPECT_THAT(log.Lines(), Contains("[ERROR] Invalid port: " + port)) << port;
    EXPECT_THAT(log.Lines(), Each(Not(HasSubstr("正在连接")))) << port;
  }
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST_F(VisitorTest, PrepareLogsTheUrlPartsAndTheCookieLine) {
  visitor_.Prepare("  http://H/p?q ");
  EXPECT_EQ(visitor_.FUrl, "  http://H/p?q ");
  EXPECT_EQ(visitor_.FHost, "h");
  EXPECT_EQ(visitor_.FRequestPath, "/p?q");
  EXPECT_THAT(log_.Lines(), Contains(HasSubstr("Port: 80")));
  EXPECT_THAT(log_.Lines(), Contains(HasSubstr("Path: /p?q")));
  visitor_.FCookieJar->HostCookies("MyHost")->SetValue("a", "1");
  visitor_.FCookieJar->HostCookies("myhost")->SetValue("b", "2");
  visitor_.Prepare("myhost/");
  EXPECT_EQ(visitor_.FCookieText, "a=1;b=2");
  EXPECT_EQ(log_.Lines().back(), "Cookie: a=1;b=2");
  visitor_.Prepare("");
  EXPECT_EQ(log_.Lines().back(), "Cookie: ");
  EXPECT_THAT(log_.Lines(), Contains(HasSubstr("Null: ")));
}

TEST_F(VisitorTest, ResetClearsTheLastResultsButKeepsSettings) {
  server_.Play(Script().Send(HttpOk("data", {"Content-Type: image/png", "Transfer-Encoding: identity"})));
  visitor_.SetReferer("r");
  Fetch("/x");
  visitor_.FRequestContentType = "other";
  visitor_.Reset();
  EXPECT_EQ(visitor_.FStatusLine, "");
  EXPECT_EQ(visitor_.FHeaders->Count(), 0u);
  EXPECT_EQ(visitor_.FBody->Size(), 0);
  EXPECT_EQ(visitor_.FRawBody->Size(), 0);
  EXPECT_EQ(visitor_.FContentLength, -1);
  EXPECT_EQ(visitor_.FContentType, "");
  EXPECT_EQ(visitor_.FRequestContentType, kFormUrlEncoded);
  EXPECT_EQ(visitor_.FReferer, "r");
  EXPECT_EQ(visitor_.FTransferEncoding, "identity");
  EXPECT_EQ(visitor_.FHost, "127.0.0.1");
  // A visitor that has fetched nothing holds the results Reset leaves.
  const TVisitor fresh;
  EXPECT_EQ(fresh.FStatusCode, visitor_.FStatusCode);
  EXPECT_EQ(fresh.FContentLength, visitor_.FContentLength);
  EXPECT_EQ(fresh.FResponse.BodyBytes, visitor_.FResponse.BodyBytes);
  EXPECT_EQ(fresh.FBodyOffset, visitor_.FBodyOffset);
}

}  // namespace
}  // namespace pixreel

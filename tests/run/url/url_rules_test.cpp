// The pure rules of one URL: what a try makes of a response, and the words
// of each failure, without a run or a server.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "app/run/url/url_answer.h"
#include "app/run/url/url_failure.h"
#include "engine/http/response.h"

namespace pixreel {
namespace {

// Each row pairs a policy with a bare response and states what AnswerTo must decide. The two
// verdicts are checked on their own, because a status may be both a redirect to follow and a
// failure: with both flags set, a 302 gives Redirect and StatusFails together.
TEST(UrlAnswer, RedirectAndRefusedStatusByPolicy) {
  struct Case {
    const char* name;
    TFetchPolicy policy;
    // A response without a status line carries -1 here. It must not count as refused, even though
    // -1 lies outside the 2xx range that the fail policy keeps.
    int32_t status;
    const char* location;
    bool redirect;
    bool fails;
  };
  // The three flags are positional: follow redirects, fail on a refused status, and go on until
  // one is missing. A new field or a changed order in TFetchPolicy would silently change what the
  // rows test.
  const TFetchPolicy plain, follow{true, false, false}, fail{false, true, false}, until{false, false, true},
      both{true, true, false};
  const Case cases[] = {
      {"plain run keeps a 302", plain, 302, "/x", false, false},
      {"-L follows a 302", follow, 302, "/x", true, false},
      {"-L and no Location", follow, 302, "", false, false},
      {"-L and a 200 with a Location", follow, 200, "/x", false, false},
      {"-L follows 301 303 307 308 alike", follow, 308, "/x", true, false},
      {"-L and a 304", follow, 304, "/x", false, false},
      {"-f refuses a 404", fail, 404, "", false, true},
      {"-f refuses a 1xx", fail, 101, "", false, true},
      {"-f keeps a 299", fail, 299, "", false, false},
      {"-f and no status line", fail, -1, "", false, false},
      {"--until-missing refuses a 404 as -f does", until, 404, "", false, true},
      {"-L -f: a 302 is followed and refused alike", both, 302, "/x", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TResponse response;
    response.StatusCode = c.status;
    response.Location = c.location;
    const TAnswer answer = AnswerTo(c.policy, response);
    EXPECT_EQ(answer.Redirect, c.redirect);
    EXPECT_EQ(answer.StatusFails, c.fails);
    // The body is unwanted as soon as either verdict holds, so this is computed from the two
    // columns instead of having one of its own. A followed 302 and a refused 404 both skip it; a
    // plain 302 keeps it.
    EXPECT_EQ(answer.SkipsBody(), c.redirect || c.fails);
  }
}

TEST(UrlFailure, WordsOfEachKindAndTheTriesMade) {
  // Starts from a bare failure of the kind and lets the row's lambda fill in only the fields its
  // text needs. The parameter is auto because each lambda has its own type.
  auto with = [](TUrlFailureKind kind, auto set) {
    TUrlFailure f = UrlFailure(kind);
    set(f);
    return f;
  };
  const auto none = [](TUrlFailure&) {};
  struct Case {
    TUrlFailure failure;
    const char* text;
  };
  // GaveUp takes the number of retries, not of tries: 2 reads as "after 3 tries", the first one
  // included. With 0 retries the prefix is left out and the plain text stays. Byte counts are
  // grouped in thousands, so 24286 becomes 24,286.
  const Case cases[] = {
      {UrlFailure(TUrlFailureKind::TooManyRedirects), "too many redirects"},
      {UrlFailure(TUrlFailureKind::RedirectScheme), "redirect to an unsupported scheme"},
      {UrlFailure(TUrlFailureKind::RedirectNoHost), "redirect to a URL without a host"},
      {UrlFailure(TUrlFailureKind::RedirectLoop), "redirect loop"},
      {UrlFailure(TUrlFailureKind::FileTooLarge), "file too large"},
      {UrlFailure(TUrlFailureKind::InflatesTooFar), "compressed body inflates too far"},
      {UrlFailure(TUrlFailureKind::CannotResume), "cannot resume"},
      {UrlFailure(TUrlFailureKind::EmptyBody), "empty body"},
      {UrlFailure(TUrlFailureKind::HeadTooLarge), "response head too large"},
      {with(TUrlFailureKind::HttpStatus, [](TUrlFailure& f) { f.Code = 503; }), "HTTP 503"},
      {GaveUp(with(TUrlFailureKind::HttpStatus, [](TUrlFailure& f) { f.Code = 503; }), 2),
       "gave up after 3 tries: HTTP 503"},
      {GaveUp(UrlFailure(TUrlFailureKind::RedirectLoop), 0), "redirect loop"},
      {with(TUrlFailureKind::BodyShortOf,
            [](TUrlFailure& f) {
              f.Bytes = 24286;
              f.Of = 100000;
            }),
       "body incomplete (24,286 of 100,000 bytes)"},
      {with(TUrlFailureKind::CodingDamaged, [](TUrlFailure& f) { f.Detail = "br"; }), "br body damaged"},
      {with(TUrlFailureKind::Socket, [](TUrlFailure& f) { f.Code = ECONNRESET; }), "connection reset"},
      {with(TUrlFailureKind::None, none), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FailureText(c.failure), c.text);
}

}  // namespace
}  // namespace pixreel

#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/run/options/flag_row.h"
#include "app/run/options/option_values.h"

namespace pixreel {

// What a run may do beyond its defaults, one plain struct for both front
// ends. Every default is the plain run's behaviour: with no option set, the
// request head, the memo lines, the files and the log are those of a run
// without options. Flags follow curl's names where curl has one.
struct TRunOptions {
  // -L, --location: follow 301, 302, 303, 307 and 308.
  bool FollowRedirects = false;
  // --max-redirs N: hops followed before the URL fails.
  int32_t MaxRedirects = 20;
  // -f, --fail: a status other than 2xx saves nothing and fails the URL.
  bool FailOnHttpError = false;
  // --retry N: tries after the first for transient failures; unset: the
  // plain fetch-again loop of a short body, unbounded.
  std::optional<int32_t> Retries;
  // --retry-max-time S: no new try once S seconds have passed since the
  // URL's first; 0: no such bound.
  double RetryMaxTime = 0;
  // -C -, --continue-at -: a short body is continued with a Range request.
  bool ContinueAt = false;
  // -e, --referer URL[;auto]: the Referer of each URL's first request;
  // ";auto" (or "-e ';auto'") also sends the previous hop's URL on a redirect.
  std::string Referer;
  bool AutoReferer = false;
  // -A, --user-agent TEXT; unset: the run's own User-Agent.
  std::optional<std::string> UserAgent;
  // -H, --header "Name: value", in order given.
  std::vector<std::string> Headers;
  // -b, --cookie: "name=value; ..." texts or Netscape cookie files, read
  // when given.
  TCookieOptions Cookies;
  // --cookies-from-browser firefox[:PROFILE]: the folder of the Firefox
  // profile, found when given; its cookies are read when a run starts and
  // seed the jar as -b's do. Empty: none.
  std::string BrowserCookies;
  // -x, --proxy [http://]HOST:PORT; empty: none given.
  TProxyOption Proxy;
  // --noproxy LIST: hosts never reached through a proxy ("*": none is).
  std::optional<std::string> NoProxy;
  // --max-time S and --connect-timeout S; 0: no bound of the run's own.
  double MaxTime = 0;
  double ConnectTimeout = 0;
  // --cacert FILE: CA certificates trusted besides the system's, in place
  // of PIXREEL_CA_FILE's; unset: that variable's file, when it names one.
  std::optional<std::string> CaFile;
  // --capath DIR: a folder of CA certificates under their hash names,
  // trusted besides the system's; empty: none.
  std::string CaPath;
  // -k, --insecure: https checks no certificate and no host name (it is
  // TLS all the same).
  bool Insecure = false;
  // -o, --output TEMPLATE: the file name inside the folder, parsed when
  // set; "/" makes subfolders.
  TOutputOption Output;
  // --skip-existing: a URL whose file name exists is not fetched.
  bool SkipExisting = false;
  // --download-archive FILE: URLs saved, one line each; empty: none.
  std::string DownloadArchive;
  // --from K: the first number; the count is then the last one.
  int32_t From = 1;
  // --width W: pad the numbers to W digits (turns padding on); 0: the
  // width of the count, when padding is on.
  int32_t Width = 0;
  // --until-missing M: the run ends after M URLs in a row gave no file;
  // 0: never. With it a count of 0 means no upper bound, and a status
  // other than 2xx is a miss, saved as little as with -f.
  int32_t UntilMissing = 0;
  // -i, --input-file FILE ("-": standard input): its patterns, one a line,
  // read when given; each is a series of the run after the front end's
  // own pattern(s). Repeatable.
  std::vector<std::string> InputPatterns;
  // Further patterns of the front end, series after its first one and
  // before -i's (pixreel-cli's PATTERNs past the first).
  std::vector<std::string> MorePatterns;
  // A pattern without "(*)" (nor a glob under --glob) is one URL, not the
  // count's: pixreel-cli's rule unless its --count was given; the window's
  // count box always holds a count.
  bool PlainPatternOnce = false;
  // --glob: curl's globs ([1-100], [a-z], {a,b}) make a pattern's URLs.
  bool Glob = false;
  // --sniff: more content types, and the extension from the body's first
  // bytes when the type tells none.
  bool Sniff = false;
  // --accept-type LIST: media-type patterns ("image/*,video/mp4"); an
  // answer of another type (after --sniff) saves nothing and fails the
  // URL. Empty: every type is saved.
  std::string AcceptTypes;
  // -R, --remote-time: a saved file takes its answer's Last-Modified time
  // as its modification time; without one (or one that cannot be read)
  // it keeps the time of the save.
  bool RemoteTime = false;
  // --results FILE: one JSON line per URL, then the summary; empty: none.
  std::string Results;
  // --max-filesize BYTES (suffixes k, M, G: 1024, 1024^2, 1024^3): a body
  // past it stops, nothing is saved and the URL fails; 0: no bound.
  int64_t MaxFileSize = 0;
  // --split N: a body whose server offers byte ranges and announces at
  // least twice MinSplitSize is fetched as up to N ranges over N
  // connections at once, each range at least MinSplitSize; 1: never.
  // Its connections are workers no URL holds (the run has max(Jobs, N)).
  int32_t Split = 1;
  // --min-split-size SIZE (suffixes k, M, G): the smallest range of a
  // split body.
  int64_t MinSplitSize = int64_t{20} << 20;
  // -j, --jobs N: URLs fetched at the same time, each by its own worker
  // over its own connection; 1: one after another.
  int32_t Jobs = 1;
  // --per-host N: at most N of those connections to one host at a time;
  // 0: no cap beyond --jobs. With --keep-alive a connection kept open
  // counts while it waits for its next request.
  int32_t PerHost = 0;
  // --per-host auto (PerHost then 0): each host's cap starts at --jobs, is
  // halved when the host answers overloaded (503, 429, a connection reset
  // or closed without an answer, or refused while others are open), whose
  // URL is tried again, and grows by one after a run of clean answers,
  // never past --jobs. A URL that never reached a server is no answer.
  bool PerHostAuto = false;
  // --keep-alive: each worker keeps its connection open for its next
  // request to the same host (HTTP/1.1 persistent connections); without
  // it every request asks the server to close ("Connection: Close").
  bool KeepAlive = false;
  // --http2: over https offer HTTP/2 by ALPN and, where the server picks
  // it, carry a host's URLs as streams on shared connections (--per-host
  // of them a host, one without it); --jobs then counts URLs under way.
  // Without it, and over http, HTTP/1.1 only.
  bool Http2 = false;
  // --limit-rate RATE (suffixes k, M, G: 1024, 1024^2, 1024^3): the bytes
  // per second of the whole run's bodies, its workers' together; 0: no cap.
  int64_t LimitRate = 0;
  // --wait S: from the start of one request to a host to the start of the
  // next to it, at least S seconds; 0: no wait.
  double Wait = 0;
  // --random-wait: each of those waits is 0.5 to 1.5 times --wait, drawn
  // afresh.
  bool RandomWait = false;
};

inline constexpr int32_t kMaxJobs = 64;
inline constexpr int32_t kMaxSplit = 16;

// One run option.
using TOptionRow = TFlagRow<TRunOptions>;

// Every run option, in the order of the usage text.
const std::vector<TOptionRow>& RunOptionRows();

// What a single option cannot see: false with the user's message in Error
// for options that do not go together (--skip-existing with {stamp}).
bool CheckRunOptions(const TRunOptions& Options, std::string& Error);

// What the options turn off that the user is told of once a run, a line
// each without the program's name ("--insecure: ...").
std::vector<std::string> RunOptionWarnings(const TRunOptions& Options);

}  // namespace pixreel

#include "app/run/options/run_options.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <functional>

#include "app/run/options/firefox_profile.h"
#include "app/run/options/row_builders.h"
#include "app/run/options/value_readers.h"
#include "app/run/output/content_types.h"
#include "app/run/output/output_name.h"
#include "app/run/series/input_list.h"
#include "engine/http/extra_headers.h"
#include "engine/http/given_cookies.h"

namespace pixreel {

namespace {

// What a value of a row that names files names: none of -b's cookie texts,
// and of -i's all but "-" (standard input).
bool CookieFileName(const std::string& Value) { return !IsCookieText(Value); }
bool ListName(const std::string& Value) { return Value != "-"; }

// The run's rows, written with the shared builders.
struct TRunTable : TRowBuilders<TRunOptions> {
  static std::vector<TOptionRow> Make();
};

std::vector<TOptionRow> TRunTable::Make() {
  return {
      Switch("-L", "--location", &TRunOptions::FollowRedirects, "follow redirects (301, 302, 303, 307, 308)"),
      Count(nullptr, "--max-redirs", "N", 0, 1000, &TRunOptions::MaxRedirects,
            "at most N hops (default $default)"),
      Switch("-f", "--fail", &TRunOptions::FailOnHttpError, "save nothing for a status other than 2xx"),
      // Unset by default: the plain run's fetch-again loop, which is no count.
      Count(
          nullptr, "--retry", "N", 0, 1000, [](TRunOptions& o, int32_t v) { o.Retries = v; }, {},
          "try transient failures again up to N times"),
      Seconds(nullptr, "--retry-max-time", &TRunOptions::RetryMaxTime,
              "no new try S seconds after the first"),
      WithChoices(Text("-C", "--continue-at", "-", "continue a short body where it stopped",
                       [](TRunOptions& o, const std::string& v, std::string& e) {
                         // Only "-": where to go on is known from what was received.
                         if (v == "-") return o.ContinueAt = true;
                         e = " takes only \"-\"";
                         return false;
                       }),
                  {"-"}),
      Text("-e", "--referer", "URL", "send this Referer (URL;auto: also on redirects)",
           [](TRunOptions& o, const std::string& v, std::string& e) {
             if (HoldsLineBreak(v)) {
               e = " must not hold a line break";
               return false;
             }
             std::string url = v;
             o.AutoReferer = false;
             if (url.size() >= 5 && url.compare(url.size() - 5, 5, ";auto") == 0) {
               o.AutoReferer = true;
               url.resize(url.size() - 5);
             }
             o.Referer = url;
             return true;
           }),
      Text("-A", "--user-agent", "TEXT", "send this User-Agent",
           [](TRunOptions& o, const std::string& v, std::string& e) {
             if (HoldsLineBreak(v)) {
               e = " must not hold a line break";
               return false;
             }
             o.UserAgent = v;
             return true;
           }),
      Repeatable(Text("-H", "--header", "'N: V'", "add a request header (repeatable)",
                      [](TRunOptions& o, const std::string& v, std::string& e) {
                        const size_t colon = v.find(':');
                        if (HoldsLineBreak(v) || colon == std::string::npos || colon == 0) {
                          e = " needs \"Name: value\" on one line";
                          return false;
                        }
                        if (!IsSendableHeader(v)) {
                          e = " needs a name without blanks and a value without control bytes";
                          return false;
                        }
                        o.Headers.push_back(v);
                        return true;
                      })),
      Repeatable(NamingFiles(Text("-b", "--cookie", "DATA", "cookies as name=value; ... or a cookie file",
                                  [](TRunOptions& o, const std::string& v, std::string& e) {
                                    if (HoldsLineBreak(v)) {
                                      e = " must not hold a line break";
                                      return false;
                                    }
                                    // Not the cookie text curl's way: a file, read now so that one that
                                    // cannot be read is a usage error before any fetch.
                                    if (o.Cookies.Add(v, e)) return true;
                                    e = ": " + e;
                                    return false;
                                  }),
                             CookieFileName)),
      // The profile is looked for now, so that a missing one is a usage
      // error; its cookies are read when each run starts.
      Text(nullptr, "--cookies-from-browser", "firefox[:PROFILE]",
           "send Firefox's cookies too\n(PROFILE: a profile's name or its folder)",
           [](TRunOptions& o, const std::string& v, std::string& e) {
             const char* home = std::getenv("HOME");
             return ReadBrowserCookiesValue(v, home ? home : "", o.BrowserCookies, e);
           }),
      Text("-x", "--proxy", "HOST:PORT", "use this HTTP proxy",
           [](TRunOptions& o, const std::string& v, std::string& e) {
             TProxyOption proxy(v);
             if (HoldsLineBreak(v) || !proxy.Settings()) {
               e = " needs [http://]HOST:PORT";
               return false;
             }
             o.Proxy = std::move(proxy);
             return true;
           }),
      Text(nullptr, "--noproxy", "LIST", "hosts reached without a proxy",
           [](TRunOptions& o, const std::string& v, std::string&) {
             o.NoProxy = v;
             return true;
           }),
      Seconds("-m", "--max-time", &TRunOptions::MaxTime, "cut a fetch S seconds after it began"),
      Seconds(nullptr, "--connect-timeout", &TRunOptions::ConnectTimeout,
              "cut a connection not made in S seconds"),
      // Read when the run's first https connection is made: one that cannot
      // be read is refused now, before any.
      NamingFiles(Text(nullptr, "--cacert", "FILE", "trust the CAs in FILE too (in place of PIXREEL_CA_FILE)",
                       [](TRunOptions& o, const std::string& v, std::string& e) {
                         e = ReadableProblem(v, false);
                         if (e.empty()) o.CaFile = v;
                         return e.empty();
                       }),
                  AnyName),
      NamingFolders(Text(nullptr, "--capath", "DIR", "trust the CAs in DIR too (under hash names)",
                         [](TRunOptions& o, const std::string& v, std::string& e) {
                           e = ReadableProblem(v, true);
                           if (e.empty()) o.CaPath = v;
                           return e.empty();
                         })),
      Switch("-k", "--insecure", &TRunOptions::Insecure, "check no TLS certificate and no host name"),
      [] {
        TOptionRow row = Text("-o", "--output", "TEMPLATE",
                              "file name from {n} {name} {stem} {ext} {stamp} {host}\n"
                              "(default $default; \"/\" makes subfolders)",
                              [](TRunOptions& o, const std::string& v, std::string& e) {
                                TOutputOption output(v);
                                if (!output.Name()) {
                                  e = ": " + output.Error();
                                  return false;
                                }
                                o.Output = std::move(output);
                                return true;
                              });
        row.Default = TRunOptions{}.Output.Text();
        return row;
      }(),
      Switch(nullptr, "--skip-existing", &TRunOptions::SkipExisting,
             "fetch no URL whose file already exists"),
      [] {
        TOptionRow row = FileName("--download-archive", &TRunOptions::DownloadArchive,
                                  "record each URL saved; fetch none recorded");
        row.Apply = [name = row.Apply](TRunOptions& o, const std::string& v, std::string& e) {
          if (!name(o, v, e)) return false;
          // Read whole when the run starts: a FIFO would hang it and a
          // device never end. A missing file is made then.
          struct stat st {};
          if (::stat(v.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            e = " needs a regular file: " + v + " is not one";
            return false;
          }
          return true;
        };
        return row;
      }(),
      Count(nullptr, "--from", "K", 0, INT32_MAX, &TRunOptions::From,
            "the first number (default $default; the count is the last)"),
      Count(nullptr, "--width", "W", 1, 10, &TRunOptions::Width, "zero-pad the numbers to W digits"),
      Count(nullptr, "--until-missing", "M", 1, 1000000, &TRunOptions::UntilMissing,
            "end after M URLs in a row gave no file (--count 0: no bound)"),
      // More patterns are a run's, as its pattern is: no setting.
      OneOff(Repeatable(
          NamingFiles(Text("-i", "--input-file", "FILE", "more patterns, one a line (\"-\": standard input)",
                           [](TRunOptions& o, const std::string& v, std::string& e) {
                             // Read now, so that a list that cannot be read is a usage error.
                             if (!v.empty() && ReadInputList(v, o.InputPatterns, e)) return true;
                             e = v.empty() ? std::string(" needs a file name") : ": " + e;
                             return false;
                           }),
                      ListName))),
      Switch(nullptr, "--glob", &TRunOptions::Glob,
             "expand curl's globs: [1-100] [001-100] [a-z] [1-9:2] {a,b}\n"
             "(at most 100000 URLs a pattern, or the count)"),
      Switch(nullptr, "--sniff", &TRunOptions::Sniff,
             "tell the extension from the body when the type does not"),
      Text(nullptr, "--accept-type", "LIST", "save only answers of these types (image/*,video/*)",
           [](TRunOptions& o, const std::string& v, std::string& e) {
             if (!IsMediaTypeList(v)) {
               e = " needs media types such as image/*,video/mp4";
               return false;
             }
             o.AcceptTypes = v;
             return true;
           }),
      Switch("-R", "--remote-time", &TRunOptions::RemoteTime,
             "give each file the server's time (Last-Modified)"),
      FileName("--results", &TRunOptions::Results, "one JSON line per URL, then a summary"),
      Bytes("--max-filesize", "BYTES", &TRunOptions::MaxFileSize,
            "fail a URL whose body passes BYTES (k, M, G)"),
      Count("-j", "--jobs", "N", 1, kMaxJobs, &TRunOptions::Jobs,
            "fetch N URLs at a time (default $default, at most $max)"),
      [] {
        TOptionRow row = Count(nullptr, "--per-host", "N", 1, kMaxJobs, &TRunOptions::PerHost,
                               "at most N connections to one host at a time\n"
                               "(auto: from --jobs, halved while the host is overloaded)");
        row.Apply = [count = row.Apply](TRunOptions& o, const std::string& v, std::string& e) {
          o.PerHostAuto = v == "auto";
          if (o.PerHostAuto) {
            o.PerHost = 0;
            return true;
          }
          return count(o, v, e);
        };
        row.Choices = {"auto"};
        return row;
      }(),
      Count(nullptr, "--split", "N", 1, kMaxSplit, &TRunOptions::Split,
            "fetch a large body as N ranges at once (at most $max)"),
      Row<int64_t>(
          Shape(nullptr, "--min-split-size", TValueKind::Bytes, "SIZE", 0, 0, "20M",
                "split only bodies of twice SIZE, in ranges of SIZE or more\n"
                "(k, M, G; default $default)"),
          [](const std::string& t, int64_t& v) { return ReadBytes(t, v) && v > 0; },
          Into(&TRunOptions::MinSplitSize)),
      Switch(nullptr, "--keep-alive", &TRunOptions::KeepAlive,
             "keep each worker's connection open for its next request"),
      Switch(nullptr, "--http2", &TRunOptions::Http2, "over https, speak HTTP/2 where the server does"),
      Bytes("--limit-rate", "RATE", &TRunOptions::LimitRate,
            "receive at most RATE bytes a second, all jobs together (k, M, G)"),
      Seconds(nullptr, "--wait", &TRunOptions::Wait, "wait S seconds between two requests to one host"),
      Switch(nullptr, "--random-wait", &TRunOptions::RandomWait, "wait 0.5 to 1.5 times --wait, at random"),
  };
}

}  // namespace

const std::vector<TOptionRow>& RunOptionRows() {
  static const std::vector<TOptionRow> rows = TRunTable::Make();
  return rows;
}

// Flags may come in any order, so a conflict between two of them can be judged only once all have
// been parsed. A template that did not parse has no name and passes here.
bool CheckRunOptions(const TRunOptions& Options, std::string& Error) {
  const std::optional<TOutputName>& name = Options.Output.Name();
  if (Options.SkipExisting && name && name->Uses(TNameField::Stamp)) {
    Error =
        "--skip-existing cannot tell a file of {stamp} from a new one: give -o without {stamp}, or use "
        "--download-archive FILE";
    return false;
  }
  return true;
}

// An empty result means there is nothing to say; unlike CheckRunOptions, this refuses nothing.
std::vector<std::string> RunOptionWarnings(const TRunOptions& Options) {
  std::vector<std::string> lines;
  if (Options.Insecure) lines.emplace_back("--insecure: TLS certificates are not checked");
  return lines;
}

}  // namespace pixreel

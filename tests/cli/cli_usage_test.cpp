// What pixreel-cli makes of what it is given: how many URLs a pattern
// without "(*)" makes, which patterns it refuses, and how a usage error
// reads. The program as a process against the scripted loopback server,
// each case under a config folder of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace pixreel {
namespace {

using test::HttpOk;
using test::LoopbackServer;
using test::Outcome;
using test::RunCli;
using test::Script;
using test::TempDir;

// The paths of the requests' lines, in order: "/a.png".
std::vector<std::string> RequestedPaths(const LoopbackServer& Server) {
  std::vector<std::string> paths;
  for (const std::string& request : Server.Requests()) {
    const size_t start = request.find(' ') + 1;
    paths.push_back(request.substr(start, request.find(' ', start) - start));
  }
  return paths;
}

// A folder to save into and a config home, with its file when Config is
// given; Env points the program at it.
struct Sandbox {
  TempDir out, config_home;
  std::vector<std::string> Env() const { return {"XDG_CONFIG_HOME=" + config_home.Str()}; }
  std::string WriteConfig(const std::string& Text) const {
    return config_home.Write("pixreel/pixreel.conf", Text).string();
  }
};

// A pattern without "(*)" is one URL, in a list and on the command line,
// unless --count is given, on the command line or in the config file: then
// it is N URLs, each after the warning that they are the same.
TEST(CliPlainPatterns, APatternWithoutTheMarkerIsOneUrlUnlessACountIsGiven) {
  struct Case {
    const char* name;
    std::vector<std::string> args;      // before the operands
    std::vector<std::string> operands;  // the PATTERNs' paths
    std::vector<std::string> list;      // -i's lines' paths; none: no -i
    const char* config;                 // the config file's text; nullptr: none
    std::vector<std::string> requested;
    std::vector<std::string> warned;  // the patterns' paths warned about, in order
  };
  const std::vector<std::string> list = {"/a.png", "/b.png", "/c/(*).png"};
  const Case cases[] = {
      {"a list's lines, no --count",
       {"--from", "99"},
       {},
       list,
       nullptr,
       {"/a.png", "/b.png", "/c/99.png", "/c/100.png"},
       {}},
      {"a list's lines, --count on the command line",
       {"--count", "2"},
       {},
       list,
       nullptr,
       {"/a.png", "/a.png", "/b.png", "/b.png", "/c/1.png", "/c/2.png"},
       {"/a.png", "/b.png"}},
      {"a list's lines, count in the config file",
       {},
       {},
       list,
       "count = 2\n",
       {"/a.png", "/a.png", "/b.png", "/b.png", "/c/1.png", "/c/2.png"},
       {"/a.png", "/b.png"}},
      {"a list's lines, the config file's count left unread",
       {"--no-config", "--from", "99"},
       {},
       list,
       "count = 2\n",
       {"/a.png", "/b.png", "/c/99.png", "/c/100.png"},
       {}},
      {"a PATTERN, no --count", {}, {"/p.png"}, {}, nullptr, {"/p.png"}, {}},
      {"a PATTERN, a config file without a count", {}, {"/p.png"}, {}, "location\n", {"/p.png"}, {}},
      {"a PATTERN, --count on the command line",
       {"--count", "3"},
       {"/p.png"},
       {},
       nullptr,
       {"/p.png", "/p.png", "/p.png"},
       {"/p.png"}},
      {"PATTERNs with and without the marker, --count 1",
       {"--count", "1"},
       {"/p.png", "/q/(*).png"},
       {},
       nullptr,
       {"/p.png", "/q/1.png"},
       {}},
      {"--glob: a glob's URLs, a plain line once",
       {"--glob"},
       {},
       {"/a.png", "/g[1-2].png"},
       nullptr,
       {"/a.png", "/g1.png", "/g2.png"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Sandbox box;
    if (c.config) box.WriteConfig(c.config);
    LoopbackServer server;
    server.SetDefault(Script().Send(HttpOk("x", {"Content-Type: image/png"})));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--dir", box.out.Str()});
    for (const std::string& path : c.operands) args.push_back(server.Url(path));
    if (!c.list.empty()) {
      std::string text;
      for (const std::string& path : c.list) text += server.Url(path) + "\n";
      args.insert(args.end(), {"-i", box.out.Write("list.txt", text).string()});
    }
    const Outcome o = RunCli(args, box.out.Str(), nullptr, box.Env());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(RequestedPaths(server), c.requested);
    std::string err;
    for (const std::string& path : c.warned)
      err +=
          "pixreel-cli: warning: no (*) in the pattern: every URL is the same (" + server.Url(path) + ")\n";
    const std::string n = std::to_string(c.requested.size());
    err.append(n).append(" URLs: ").append(n).append(" saved, 0 skipped, 0 failed\n");
    EXPECT_EQ(o.err, err);
  }
}

// The server's URL of Path with its scheme's part ("http://") replaced by
// Lead.
std::string WithLead(const LoopbackServer& Server, const std::string& Lead, const std::string& Path) {
  const std::string url = Server.Url(Path);
  return Lead + url.substr(url.find("://") + 3);
}

// A pattern's scheme other than http and https, letter case aside, is a
// usage error naming it, with http or https when one is near; a pattern
// without a scheme is fetched as http, as is one whose "://" stands in its
// query.
TEST(CliSchemes, ASchemeTheRunDoesNotSpeakIsAUsageError) {
  struct Case {
    const char* lead;  // in place of "http://"
    bool in_list;      // the pattern is -i's line, after a good PATTERN
    const char* says;  // the error after "unknown scheme ...", or nullptr: fetched
    const char* path = "/(*).png";
  };
  const Case cases[] = {
      {"htp://", false, "\"htp\" in $; did you mean http?"},
      {"htps://", false, "\"htps\" in $; did you mean https?"},
      {"HTPS://", true, "\"HTPS\" in $; did you mean https?"},
      {"ftp://", false, "\"ftp\" in $"},
      {"htttp://", true, "\"htttp\" in $; did you mean http?"},
      {"gopher://", true, "\"gopher\" in $"},
      {"://", false, "\"\" in $"},
      {"HTTP://", false, nullptr},
      {"hTTp://", true, nullptr},
      {"", false, nullptr},
      {"", true, nullptr, "/(*).png?from=ftp://elsewhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lead) + (c.in_list ? " in a list" : ""));
    const Sandbox box;
    LoopbackServer server;
    server.SetDefault(Script().Send(HttpOk("x", {"Content-Type: image/png"})));
    const std::string pattern = WithLead(server, c.lead, c.path);
    std::vector<std::string> args{"--count", "1", "--dir", box.out.Str()};
    if (c.in_list)
      args.insert(args.end(),
                  {server.Url("/first.png"), "-i", box.out.Write("list.txt", pattern + "\n").string()});
    else
      args.push_back(pattern);
    const Outcome o = RunCli(args, box.out.Str(), nullptr, box.Env());
    if (c.says) {
      std::string says = c.says;
      says.replace(says.find('$'), 1, pattern);
      EXPECT_EQ(o.status, 2);
      EXPECT_EQ(o.err, "pixreel-cli: unknown scheme " + says + "\nTry 'pixreel-cli -h' for the flags.\n");
      EXPECT_EQ(o.out, "");
      EXPECT_EQ(server.ConnectionCount(), 0u);
    } else {
      EXPECT_EQ(o.status, 0) << o.err;
      std::vector<std::string> requested{"/1.png"};
      if (c.in_list) requested.insert(requested.begin(), "/first.png");
      if (std::string(c.path).find('?') != std::string::npos)
        requested.back() = "/1.png?from=ftp://elsewhere";
      EXPECT_EQ(RequestedPaths(server), requested);
    }
  }
}

// A usage error is the line that names the problem, with the flag (or the
// config file's name) it is near, then where the flags are told: not the
// whole usage. Exit 2, nothing fetched.
TEST(CliUsageErrors, AUsageErrorNamesTheProblemAndANearNameThenPointsToTheHelp) {
  struct Case {
    std::vector<std::string> args;  // "$": the server's pattern
    const char* config;             // the config file's text; nullptr: none
    std::string says;               // after "pixreel-cli: "; "$F": the config file
  };
  const Case cases[] = {
      {{"--coutn", "3", "$"}, nullptr, "unknown option --coutn; did you mean --count?"},
      {{"--coutn=3", "$"}, nullptr, "unknown option --coutn; did you mean --count?"},
      {{"$", "--loaction"}, nullptr, "unknown option --loaction; did you mean --location?"},
      {{"--COUNT", "3", "$"}, nullptr, "unknown option --COUNT; did you mean --count?"},
      {{"--counts", "3", "$"}, nullptr, "unknown option --counts; did you mean --count?"},
      {{"--bogus", "$"}, nullptr, "unknown option --bogus"},
      {{"-z", "$"}, nullptr, "unknown option -z"},
      {{"--re", "$"},
       nullptr,
       "ambiguous option --re (--retry, --retry-max-time, --referer, --remote-time, --results)"},
      {{"--jobs", "100", "$"}, nullptr, "--jobs needs a number from 1 to 64"},
      {{"--count", "abc", "$"}, nullptr, "--count needs a number (also $10 or 0x10)"},
      {{}, nullptr, "PATTERN is missing"},
      {{"$"}, "jobs = 100\n", "$F:1: --jobs needs a number from 1 to 64"},
      {{"$"}, "coutn = 3\n", "$F:1: unknown option coutn; did you mean count?"},
      {{"$"}, "fail\nlocaton\n", "$F:2: unknown option locaton; did you mean location?"},
      // The command line's own rows are no names of the file's, near or not.
      {{"$"}, "hlep\n", "$F:1: unknown option hlep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const Sandbox box;
    const std::string file = c.config ? box.WriteConfig(c.config) : std::string();
    LoopbackServer server;
    const std::string pattern = server.Url("/(*).png");
    std::vector<std::string> args = c.args;
    for (std::string& arg : args)
      if (arg == "$") arg = pattern;
    std::string says = c.says;
    if (const size_t at = says.find("$F"); at != std::string::npos) says.replace(at, 2, file);
    const Outcome o = RunCli(args, box.out.Str(), nullptr, box.Env());
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "pixreel-cli: " + says + "\nTry 'pixreel-cli -h' for the flags.\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(server.ConnectionCount(), 0u);
  }
}

}  // namespace
}  // namespace pixreel

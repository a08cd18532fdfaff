/*
 * Sets up a scripted server for one run and returns what to type and what the run should then show
 * and save. The answers must be in place before the front end starts the run. Expected memo lines
 * are built from the same server's URLs.
 */
#include "support/run_scenarios.h"

#include <algorithm>

namespace pixreel::test {

RunScenario PlayTwoUrlsWithOneShortBody(LoopbackServer& server) {
  server.Play(Script().Send(HttpOk("PNGDATA", {"Content-Type: image/png"})));
  // Five of the ten promised bytes, then a close, so the run asks for /g/2 again and gets the
  // ten-byte body below.
  server.Play(
      Script()
          .Send(HttpResponse("HTTP/1.1 200 OK", {"Content-Type: image/gif", "Content-Length: 10"}, "GIF89"))
          .Close());
  server.Play(Script().Send(HttpOk("GIF89a-all", {"Content-Type: image/gif"})));
  return {server.Url("/g/(*)"),
          "2",
          {"[1/2] " + server.Url("/g/1"), "ContentType: image/png", "] Done.", "[2/2] " + server.Url("/g/2"),
           " Retry...", "ContentType: image/gif", "] Done.", kHyphens, "] OK. "},
          {"PNGDATA", "GIF89a-all"}};
}

RunScenario PlayTenUrlsWithAPauseAtThree(LoopbackServer& server, int pause_ms) {
  RunScenario s{
      server.Url("/s/(*).jpg"),
      "10",
      {"[3/10] " + server.Url("/s/3.jpg"), "ContentType: image/jpeg", "] Done.", kHyphens, "] OK. "},
      {}};
  for (int i = 1; i <= 10; ++i) {
    const std::string body = "img" + std::to_string(i);
    server.Play(i == 3 ? Script().Pause(pause_ms).Send(HttpOk(body, {"Content-Type: image/jpeg"}))
                       : Script().Send(HttpOk(body, {"Content-Type: image/jpeg"})));
    // URL 3 still counts: its body is saved although the run is stopped during its pause.
    if (i <= 3) s.saved.push_back(body);
  }
  return s;
}

UnsavableRun PlaySaveThatCannotBeMade(LoopbackServer& server, const TempDir& dir) {
  dir.Write("plain-file", "x");
  server.SetDefault(Script().Send(HttpOk("data", {"Content-Type: image/png"})));
  UnsavableRun s;
  s.pattern = server.Url("/(*)");
  s.count = "3";
  // No "] Done." line follows, since the save fails once the type is shown.
  s.memo = {"[1/3] " + server.Url("/1"), "ContentType: image/png"};
  s.folder = dir.Str() + "/plain-file/sub";
  return s;
}

std::vector<std::string> LastLines(const std::vector<std::string>& lines, size_t n) {
  // Without the min, n = 5 on three lines would start before the first.
  return {lines.end() - static_cast<std::ptrdiff_t>(std::min(n, lines.size())), lines.end()};
}

}  // namespace pixreel::test

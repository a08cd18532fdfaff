#pragma once
// Answers the run tests script on the loopback server, and what they read
// back from it.

#include <cstddef>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace pixreel::test {

// A 200 with Body as an image/png.
inline std::string Png(const std::string& Body) { return HttpOk(Body, {"Content-Type: image/png"}); }

// Response after PauseMs, then the connection closed. It stops counting as
// open before the last byte: the client cannot have the whole answer, and
// open its next connection, while this one still counts.
inline Script Answer(const std::string& Response, int PauseMs = 0) {
  Script s;
  if (PauseMs > 0) s.Pause(PauseMs);
  return s.Send(Response.substr(0, Response.size() - 1))
      .StopCountingAsOpen()
      .Send(Response.substr(Response.size() - 1))
      .Close();
}

// The requests each of Server's connections carried, in the order they came.
inline std::vector<size_t> RequestsPerConnection(const LoopbackServer& Server) {
  std::vector<size_t> counts;
  for (const auto& c : Server.Connections()) counts.push_back(c.requests.size());
  return counts;
}

}  // namespace pixreel::test

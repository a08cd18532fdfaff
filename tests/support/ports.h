#pragma once
#include <cstdint>
#include <string>

namespace pixreel::test {

// A port on 127.0.0.1 that nothing listens on: the kernel hands it out to
// a socket that is bound and closed at once. A connect to it is refused
// (unlike a fixed port such as 1, which a service may hold or a firewall
// drop); a server may bind it next, and retries with a fresh one on a
// clash.
uint16_t UnusedPort();
// "http://127.0.0.1:PORT" + path on such a port: its connect is refused.
std::string RefusingUrl(const std::string& path);

}  // namespace pixreel::test

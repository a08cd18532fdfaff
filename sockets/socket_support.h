#pragma once
#include <stdexcept>
#include <string>

namespace pixreel {

class ESocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Once when the program starts, before any socket exists, and once when it
// ends. They throw ESocketError("WSAStartup") / ESocketError("WSACleanup").
void StartSocketSupport();
void StopSocketSupport();
bool SocketSupportStarted();

}  // namespace pixreel

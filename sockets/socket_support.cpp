#include "sockets/socket_support.h"

#include <atomic>

namespace pixreel {

namespace {
std::atomic<bool> g_started{false};
}

// POSIX sockets need no start-up; what the platform asks of us instead (no
// SIGPIPE on a send to a closed peer) is done per call with MSG_NOSIGNAL.
void StartSocketSupport() { g_started = true; }

void StopSocketSupport() {
  // Releasing support that was never started is the platform's failure too.
  if (!g_started.exchange(false)) throw ESocketError("WSACleanup");
}

bool SocketSupportStarted() { return g_started; }

}  // namespace pixreel

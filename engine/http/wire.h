#pragma once
#include <cstdint>
#include <string>

namespace pixreel {

// What every part of an exchange on the wire shares: the request head, the
// CONNECT tunnel and the extra header lines.

// The end of a line of an HTTP/1.1 head (RFC 9112 section 2.1).
extern const std::string kCrLf;

// How long a read of a response waits for the peer's next bytes.
inline constexpr int32_t kWaitMs = 30000;

}  // namespace pixreel

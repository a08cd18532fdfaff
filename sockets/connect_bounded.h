#pragma once
#include <cstdint>

#include "sockets/deadline.h"
#include "sockets/peer_address.h"

namespace pixreel {

// Which bound ended a connect's wait, if one did.
enum class TConnectCut : uint8_t { None, Limit, Deadline };

// Connects the socket Fd to Peer: 0, or -1 with errno set. With neither
// bound set it waits as long as the kernel does; a signal does not cut it
// short. Else the connect runs without blocking and its wait ends at the
// nearer of Limit and Deadline: -1 with ETIMEDOUT, and Cut names the bound.
// Fd's file status flags are as they were afterwards.
int ConnectBounded(int Fd, const TPeerAddress& Peer, const TDeadline& Limit, const TDeadline& Deadline,
                   TConnectCut& Cut);

// When Fd is an IPv4 socket, puts a new socket of Family (of Kind and
// Protocol, as socket(2) takes them; switched to non-blocking mode when
// NonBlocking) in its place under the same number, so that its owner's
// handle stays what it was; a socket of any other family is left as it is.
// 0, or -1 with errno set.
int SwapInSocketOfFamily(int Fd, int Family, int Kind, int Protocol, bool NonBlocking);

}  // namespace pixreel

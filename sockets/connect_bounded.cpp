#include "sockets/connect_bounded.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace pixreel {

namespace {

// The outcome of a connect in progress, once poll(2) has seen it end.
int ConnectOutcome(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
  if (err == 0) return 0;
  errno = err;
  return -1;
}

int ConnectRestarting(int fd, const TPeerAddress& peer) {
  int r = ::connect(fd, peer.Address(), peer.Length());
  if (r == 0 || errno != EINTR) return r;
  // An interrupted connect goes on in the background; wait for its outcome.
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    int n = ::poll(&p, 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    return ConnectOutcome(fd);
  }
}

// Waits for the connect in progress on fd to end, or for the nearer bound.
int AwaitConnect(int fd, const TDeadline& limit, const TDeadline& deadline, TConnectCut& cut) {
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    int wait = deadline.Cut(-1);
    const int32_t limit_wait = limit.Cut(-1);
    const bool by_limit = limit.Set() && (wait < 0 || limit_wait <= wait);
    if (by_limit) wait = limit_wait;
    const int n = ::poll(&p, 1, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      cut = by_limit ? TConnectCut::Limit : TConnectCut::Deadline;
      errno = ETIMEDOUT;
      return -1;
    }
    if (n < 0) return -1;
    return ConnectOutcome(fd);
  }
}

}  // namespace

int ConnectBounded(int Fd, const TPeerAddress& Peer, const TDeadline& Limit, const TDeadline& Deadline,
                   TConnectCut& Cut) {
  Cut = TConnectCut::None;
  if (!Limit.Set() && !Deadline.Set()) return ConnectRestarting(Fd, Peer);
  const int flags = ::fcntl(Fd, F_GETFL);
  if (flags < 0 || ::fcntl(Fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  int r = ::connect(Fd, Peer.Address(), Peer.Length());
  if (r != 0 && (errno == EINPROGRESS || errno == EINTR)) r = AwaitConnect(Fd, Limit, Deadline, Cut);
  const int saved = errno;
  (void)::fcntl(Fd, F_SETFL, flags);
  errno = saved;
  return r;
}

int SwapInSocketOfFamily(int Fd, int Family, int Kind, int Protocol, bool NonBlocking) {
  int domain = 0;
  socklen_t len = sizeof domain;
  if (::getsockopt(Fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) return -1;
  if (domain != AF_INET) return 0;  // a family the owner chose through FFamily is its own
  int fd = ::socket(Family, Kind | SOCK_CLOEXEC, Protocol);
  if (fd == -1) return -1;
  int r = ::dup3(fd, Fd, O_CLOEXEC);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (r == -1) return -1;
  int on = 1;
  if (NonBlocking && ::ioctl(Fd, FIONBIO, &on) != 0) return -1;
  return 0;
}

}  // namespace pixreel

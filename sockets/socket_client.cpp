#include "sockets/socket_client.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/byte_buffer.h"
#include "sockets/connect_bounded.h"
#include "sockets/peer_address.h"
#include "sockets/tls_session.h"

namespace pixreel {

namespace {

// The component's family codes, each an index into this table of address
// family numbers; it is not the identity past 6 (7 and 9 repeat a number,
// 17 is no target). Only code 2 is used here: IPv4 on every platform.
constexpr int kFamilies[24] = {0,  1,  2,  3,  4,  5,  6,  6,  7,  7,  8,  9,
                               10, 11, 12, 13, 14, 15, 16, 18, 19, 20, 21, 22};
constexpr int kKinds[5] = {SOCK_STREAM, SOCK_DGRAM, SOCK_RAW, SOCK_RDM, SOCK_SEQPACKET};

int PlatformFamily(uint8_t code) {
  // A number of the table above that this platform names otherwise is
  // handed to socket(2) as it is, and fails there with the platform's code.
  return code < 24 ? kFamilies[code] : -1;
}

int PlatformKind(uint8_t code) { return code < 5 ? kKinds[code] : -1; }

// Over TLS a read at least this large goes straight into the caller's
// buffer: a body's, not a line's.
constexpr size_t kDirectTlsRead = TReadAhead::kSize / 4;

// Blocking recv that restarts after a signal: a signal must not look like a
// socket failure (a Ctrl-C handler of a front end, say).
ssize_t RecvRestarting(int fd, void* buf, size_t len, int flags) {
  for (;;) {
    ssize_t n = ::recv(fd, buf, len, flags);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

// ---- TBaseSocket ----

TBaseSocket::TBaseSocket(TComponent* AOwner) : TComponent(AOwner) {}

TBaseSocket::~TBaseSocket() { TBaseSocket::Deactivate(); }

void TBaseSocket::SetActive(bool Value) {
  if (Value == FActive) return;
  if (Recording()) {
    FActive = Value;
    return;
  }
  if (Value)
    Activate();
  else
    Deactivate();
}

void TBaseSocket::Loaded() {
  if ((ComponentState & csDesigning) == 0 && FActive) {
    FActive = false;
    Activate();
  }
}

void TBaseSocket::SetBlockMode(TSocketBlockMode Value) {
  if (Value == FBlockMode) return;
  if (!Recording()) Deactivate();
  FBlockMode = Value;
}

void TBaseSocket::Activate() {
  if (FActive) return;
  int family = PlatformFamily(FFamily);
  int kind = PlatformKind(FKind);
  int fd = (family < 0 || kind < 0) ? (errno = EINVAL, -1)
                                    : ::socket(family, kind | SOCK_CLOEXEC, FProtocolNumber);
  FSocketHandle = CheckResult(fd);
  FActive = FSocketHandle != -1;
  if (!FActive) return;
  if (FBlockMode == bmNonBlocking) {
    int on = 1;
    CheckResult(::ioctl(FSocketHandle, FIONBIO, &on));
  }
  FTotalReceived = 0;
  FTotalSent = 0;
  read_ahead_.Drop();
  NotifyHandleCreated();
}

void TBaseSocket::Deactivate() {
  if (!FActive) return;
  tls_.reset();
  answer_due_ = false;
  CheckResult(::close(FSocketHandle));
  read_ahead_.Drop();
  FSocketHandle = -1;
  FActive = false;
  NotifyHandleDestroyed();
}

void TBaseSocket::SetReceiveTimeoutMs(int32_t Ms) {
  timeval limit{Ms / 1000, suseconds_t{Ms % 1000} * 1000};
  (void)::setsockopt(FSocketHandle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

int TBaseSocket::ReadFrom(void* Buf, int Size, bool Wait) {
  const int got = ReadConnection(Buf, Size, Wait);
  if (got > 0) answer_due_ = false;
  return got;
}

int TBaseSocket::ReadConnection(void* Buf, int Size, bool Wait) {
  if (read_ahead_.HasFailure()) {
    errno = read_ahead_.TakeFailure();
    return -1;
  }
  if (tls_ && Wait && deadline_.Set()) {
    // A whole record may take several waits: each is bounded.
    for (;;) {
      const int got = tls_->Read(Buf, Size, false);
      if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return got;
      if (!AwaitReadable()) {
        errno = ETIMEDOUT;
        return -1;
      }
    }
  }
  if (tls_) return tls_->Read(Buf, Size, Wait);
  if (Wait && deadline_.Set() && !AwaitReadable()) {
    errno = ETIMEDOUT;
    return -1;
  }
  return static_cast<int>(
      RecvRestarting(FSocketHandle, Buf, static_cast<size_t>(Size), Wait ? 0 : MSG_DONTWAIT));
}

int32_t TBaseSocket::FillReadAhead(bool Wait) {
  int32_t n = CheckResult(ReadFrom(read_ahead_.Space(), static_cast<int>(TReadAhead::kSize), Wait));
  read_ahead_.Filled(n);
  return n;
}

bool TBaseSocket::TlsReadable() {
  if (Buffered() > 0 || read_ahead_.HasFailure()) return true;
  // A look that takes nothing: the bytes stay in the session, for a large
  // read to take them straight into its own buffer.
  char one;
  const int got = tls_->Peek(&one, 1, false);
  if (got > 0) answer_due_ = false;
  if (got >= 0) return true;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
  read_ahead_.KeepFailure(errno);
  return true;
}

int32_t TBaseSocket::Peek(void* Buf, int32_t Size) {
  if (Size < 0) Size = 0;
  // Decrypted bytes wait in the session (a readiness check left them
  // there): a look at them does not move them into the read-ahead.
  if (tls_ && Buffered() == 0 && !read_ahead_.HasFailure() && tls_->HasData())
    return CheckResult(tls_->Peek(Buf, Size, false));
  if (Buffered() == 0) {
    int32_t n = FillReadAhead();
    if (n <= 0) return n;
  }
  return static_cast<int32_t>(read_ahead_.CopyTo(Buf, static_cast<size_t>(Size)));
}

int32_t TBaseSocket::Receive(void* Buf, int32_t Size, int Flags) {
  if (Size < 0) Size = 0;
  const size_t size = static_cast<size_t>(Size);
  int32_t n;
  if ((Flags & (MSG_OOB | MSG_ERRQUEUE)) ||
      (!tls_ && Buffered() == 0 && (Flags != 0 || size >= TReadAhead::kSize))) {
    n = ReceiveBeside(Buf, size, Flags);
  } else if (tls_ && Buffered() == 0 && (Flags & ~MSG_DONTWAIT) == 0 && size >= kDirectTlsRead) {
    n = ReceiveTls(static_cast<char*>(Buf), size, (Flags & MSG_DONTWAIT) == 0);
  } else {
    // The read-ahead holds the first pending bytes: every read starts there.
    if (Buffered() == 0 && FillReadAhead((Flags & MSG_DONTWAIT) == 0) == -1) return -1;
    n = static_cast<int32_t>(std::min(Buffered(), size));
    if (!(Flags & MSG_TRUNC)) (void)read_ahead_.CopyTo(Buf, size);
    if (!(Flags & MSG_PEEK)) {
      read_ahead_.Take(static_cast<size_t>(n));
      if ((Flags & MSG_WAITALL) && n > 0 && n < Size)
        n += ReceiveRest(static_cast<char*>(Buf) + n, size - static_cast<size_t>(n), Flags);
    }
  }
  if (n != -1) NotifyReceive(Buf, n);
  return n;
}

int32_t TBaseSocket::ReceiveBeside(void* Buf, size_t Size, int Flags) {
  // With nothing read ahead the kernel applies the flags, too.
  if (deadline_.Set() && !(Flags & MSG_DONTWAIT) && !AwaitReadable()) {
    errno = ETIMEDOUT;
    return CheckResult(-1);
  }
  return CheckResult(static_cast<int>(RecvRestarting(FSocketHandle, Buf, Size, Flags)));
}

int32_t TBaseSocket::ReceiveTls(char* Buf, size_t Size, bool Wait) {
  // Bulk data goes from the session straight into the caller's buffer, not
  // copied through the read-ahead on the way; the records already arrived
  // fill what one record leaves of it, without waiting.
  int32_t n = CheckResult(ReadFrom(Buf, static_cast<int>(Size), Wait));
  while (n > 0 && static_cast<size_t>(n) < Size && tls_->HasPending()) {
    const int got = tls_->Read(Buf + n, static_cast<int>(Size - static_cast<size_t>(n)), false);
    if (got <= 0) {
      // As the kernel does: the bytes that came count, and a failure after
      // them is left for the next read.
      if (got == -1 && errno != EAGAIN && errno != EWOULDBLOCK) read_ahead_.KeepFailure(errno);
      break;
    }
    n += got;
  }
  return n;
}

bool TBaseSocket::AwaitReadable() {
  pollfd p{FSocketHandle, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, deadline_.Cut(-1));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      deadline_reached_ = true;
      return false;
    }
    // A failed poll is left for the read to report.
    return true;
  }
}

int32_t TBaseSocket::ReceiveRest(char* Buf, size_t Size, int Flags) {
  // As the kernel does: the bytes that came count, and a failure after
  // them is left for the next read.
  if (!tls_) {
    ssize_t got = RecvRestarting(FSocketHandle, Buf, Size, Flags);
    return got > 0 ? static_cast<int32_t>(got) : 0;
  }
  size_t done = 0;
  while (done < Size) {
    int got = tls_->Read(Buf + done, static_cast<int>(Size - done), (Flags & MSG_DONTWAIT) == 0);
    if (got <= 0) {
      if (got == -1 && errno != EAGAIN) read_ahead_.KeepFailure(errno);
      break;
    }
    done += static_cast<size_t>(got);
  }
  return static_cast<int32_t>(done);
}

std::string TBaseSocket::ReceiveLine(const std::string& Separator, TLineLimit* Limit) {
  char piece[512];
  std::string result;
  const size_t sep_len = Separator.size();
  size_t unlimited_taken = 0;
  size_t& taken = Limit ? Limit->Taken : unlimited_taken;
  taken = 0;
  if (Limit) Limit->Reached = false;
  for (;;) {
    int32_t want = 511;
    if (Limit) {
      if (taken >= Limit->MaxBytes) {
        Limit->Reached = true;
        return result;
      }
      want = static_cast<int32_t>(std::min<size_t>(511, Limit->MaxBytes - taken));
    }
    int32_t peeked = Peek(piece, want);
    if (peeked <= 0) return result;
    piece[peeked] = '\0';
    const size_t text_len = std::strlen(piece);  // the piece as zero-terminated text

    // A separator split between the previous piece and this one.
    if (sep_len > 1) {
      for (size_t k = std::min(sep_len - 1, result.size()); k >= 1; --k) {
        size_t rest = sep_len - k;
        if (result.compare(result.size() - k, k, Separator, 0, k) == 0 && rest <= text_len &&
            std::memcmp(piece, Separator.data() + k, rest) == 0) {
          (void)Receive(piece, static_cast<int32_t>(rest), 0);
          taken += rest;
          result.resize(result.size() - k);
          return result;
        }
      }
    }

    const char* found = nullptr;
    if (sep_len > 0) {
      std::string_view text(piece, text_len);
      size_t p = text.find(Separator);
      if (p != std::string_view::npos) found = piece + p;
    }
    size_t keep = found ? static_cast<size_t>(found - piece) : static_cast<size_t>(peeked);
    size_t take = found ? keep + sep_len : static_cast<size_t>(peeked);
    (void)Receive(piece, static_cast<int32_t>(take), 0);
    taken += take;
    size_t upto_zero = std::strlen(piece) < keep ? std::strlen(piece) : keep;
    result.append(piece, upto_zero);
    if (found) return result;
  }
}

bool TBaseSocket::Poll(bool* ReadReady, bool* WriteReady, bool* ErrorPending, int32_t TimeoutMs) {
  if (!FActive) return false;
  // Bytes already read ahead are readable now, with no system call; urgent
  // data, the only thing the error set reports, is never read ahead. Over
  // TLS readable means decrypted data: records without any (TLS 1.3 session
  // tickets) make the socket readable but give a read nothing to return.
  const bool tls_read = tls_ && ReadReady;
  // While the session holds nothing, a read finds data only where the
  // kernel has it already: a body on its way, likely; the answer to what
  // was just sent, or bytes unasked on an idle connection, seldom. Those
  // are asked of the poll first, which is cheaper than a read that fails.
  const bool tls_try =
      tls_read && (read_ahead_.HasFailure() || !tls_->HoldsNothing() || (!answer_due_ && TimeoutMs != 0));
  bool pending = Buffered() > 0 || (tls_try && TlsReadable());
  if (ReadReady && pending && !WriteReady) {
    *ReadReady = true;
    if (ErrorPending) *ErrorPending = false;
    return true;
  }
  pollfd p{FSocketHandle, 0, 0};
  if (ReadReady != nullptr) p.events |= POLLIN;
  if (WriteReady != nullptr) p.events |= POLLOUT;
  if (ErrorPending != nullptr) p.events |= POLLPRI;
  const int32_t asked = TimeoutMs;
  TimeoutMs = deadline_.Cut(TimeoutMs);
  int n = PollUntil(p, TDeadline::After(TimeoutMs), tls_read, pending);
  // The deadline, not the caller's time-out, ended the wait.
  if (n == 0 && deadline_.Set() && TimeoutMs != asked) deadline_reached_ = true;
  n = CheckResult(n);
  // select's meaning of the three sets: a closed or failed connection is
  // readable; the error set reports urgent data.
  bool r =
      ReadReady && (tls_read ? pending : ((n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) || pending));
  bool w = n > 0 && WriteReady && (p.revents & (POLLOUT | POLLHUP | POLLERR));
  bool e = n > 0 && ErrorPending && (p.revents & POLLPRI);
  if (ReadReady) *ReadReady = r;
  if (WriteReady) *WriteReady = w;
  if (ErrorPending) *ErrorPending = e;
  return r || w || e;
}

int TBaseSocket::PollUntil(pollfd& P, const TDeadline& End, bool TlsRead, bool& Pending) {
  for (;;) {
    const int wait = End.Within();
    P.revents = 0;
    int n = ::poll(P.events ? &P : nullptr, P.events ? 1 : 0, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0 && TlsRead && (P.revents & (POLLIN | POLLHUP | POLLERR))) {
      Pending = TlsReadable();
      // Only records without data came: wait on for the rest of the time.
      if (!Pending && !(P.revents & (POLLOUT | POLLPRI))) {
        if (wait != 0) continue;
        n = 0;
      }
    }
    return n;
  }
}

bool TBaseSocket::WaitReadable(int32_t TimeoutMs) {
  bool readable = false, error = false;
  if (!Poll(&readable, nullptr, &error, TimeoutMs)) return false;
  if (!readable || error) return false;
  char one;
  return Peek(&one, 1) == 1;
}

int32_t TBaseSocket::Send(const void* Buf, int32_t Len, int Flags) {
  NotifySend(Buf, Len);
  if (Len < 0) Len = 0;
  const char* p = static_cast<const char*>(Buf);
  size_t left = static_cast<size_t>(Len);
  int32_t sent = 0;
  // A blocking send takes the whole piece unless a signal interrupts it.
  for (;;) {
    ssize_t n =
        tls_ ? tls_->Write(p, static_cast<int>(left)) : ::send(FSocketHandle, p, left, Flags | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (sent > 0) break;
      sent = -1;
      break;
    }
    sent += static_cast<int32_t>(n);
    p += n;
    left -= static_cast<size_t>(n);
    if (left == 0 || FBlockMode == bmNonBlocking) break;
  }
  sent = CheckResult(sent);
  if (sent > 0) answer_due_ = true;
  if (sent != -1) FTotalSent += sent;
  return sent;
}

int32_t TBaseSocket::SendText(const std::string& Text) {
  return Send(Text.data(), static_cast<int32_t>(Text.size()), 0);
}

void TBaseSocket::SendFromStream(TByteBuffer* Stream) {
  if (!Stream) return;
  char piece[512];
  for (;;) {
    size_t n = Stream->Read(piece, sizeof piece);
    if (n == 0) return;
    if (Send(piece, static_cast<int32_t>(n), 0) == -1) return;
  }
}

int TBaseSocket::CheckResult(int Result) {
  if (Result == -1) ReportError();
  return Result;
}

void TBaseSocket::ReportError() {
  int32_t code = errno;
  if (OnError) OnError(this, code);
}

void TBaseSocket::NotifyReceive(void* Buf, int32_t& DataLen) {
  if (OnReceive) OnReceive(this, Buf, DataLen);
  FTotalReceived += DataLen;
}

void TBaseSocket::NotifySend(const void* Buf, int32_t& DataLen) {
  if (OnSend) OnSend(this, const_cast<void*>(Buf), DataLen);
}

void TBaseSocket::NotifyHandleCreated() {
  if (FActive && OnCreateHandle) OnCreateHandle(this);
}

void TBaseSocket::NotifyHandleDestroyed() {
  if (OnDestroyHandle) OnDestroyHandle(this);
}

// ---- TCustomSocket ----

TCustomSocket::TCustomSocket(TComponent* AOwner) : TBaseSocket(AOwner) {
  FFamily = 2;
  FProtocolNumber = 0;
}

void TCustomSocket::SetRemoteHost(const TSocketHost& Value) {
  if (Value == FRemoteHost) return;
  if (!Recording()) Deactivate();
  FRemoteHost = Value;
}

void TCustomSocket::SetRemotePort(const TSocketPort& Value) {
  if (Value == FRemotePort) return;
  if (!Recording()) Deactivate();
  FRemotePort = Value;
}

std::string TCustomSocket::ResolveHost(const std::string& Host) { return ResolveIpv4Host(Host); }

int32_t TCustomSocket::ResolvePort(const std::string& Port, const char* Protocol) {
  return ResolvePortText(Port, Protocol);
}

sockaddr_in TCustomSocket::MakeAddress(const std::string& Host, const std::string& Port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ::inet_addr(ResolveHost(Host).c_str());
  a.sin_port = htons(static_cast<uint16_t>(ResolvePort(Port, nullptr) & 0xFFFF));
  return a;
}

// ---- TCustomWinSocket ----

TCustomWinSocket::~TCustomWinSocket() { TCustomWinSocket::Deactivate(); }

void TCustomWinSocket::SetTlsServerName(const std::string& Value) {
  if (Value == FTlsServerName) return;
  if (!Recording()) Deactivate();
  FTlsServerName = Value;
}

void TCustomWinSocket::Activate() {
  TBaseSocket::Activate();
  if (!FActive || FConnected) return;
  FTlsFailure.clear();
  FAlpn.clear();
  FConnectTimedOut = false;
  const TDeadline limit = TDeadline::After(FConnectTimeoutMs > 0 ? FConnectTimeoutMs : -1);
  const int r = CheckResult(ConnectToPeer(limit));
  // Bounded: a peer that accepts and never answers must not hold the
  // handshake for ever; nor past the connect time-out or the deadline.
  if (r == 0 && !FTlsServerName.empty() && !Handshake(FTlsServerName, FRemotePort, HandshakeLimitMs(limit))) {
    // Nothing is sent over an unverified connection, and there is no
    // falling back to plain HTTP: the connection is closed.
    errno = ECONNABORTED;
    CheckResult(-1);
    TBaseSocket::Deactivate();
    return;
  }
  FConnected = r == 0;
  if (FConnected) NotifyConnect();
}

int TCustomWinSocket::ConnectToPeer(const TDeadline& Limit) {
  // IPv4 as MakeAddress has it; an IPv6 literal, or a name with IPv6
  // addresses only, goes to its first IPv6 address.
  const TPeerAddress peer = TPeerAddress::Find(FRemoteHost, FRemotePort);
  if (!peer.Found()) return (errno = kHostNotFound, -1);
  if (peer.Unspecified()) return (errno = EADDRNOTAVAIL, -1);
  // The handle was made for IPv4 (family code 2): an IPv6 socket takes its
  // place under the same number, so the owner's handle, events and
  // counters stay as they are.
  if (peer.Ipv6() && SwapInSocketOfFamily(FSocketHandle, AF_INET6, PlatformKind(FKind), FProtocolNumber,
                                          FBlockMode == bmNonBlocking) != 0)
    return -1;
  TConnectCut cut = TConnectCut::None;
  const int r = ConnectBounded(FSocketHandle, peer, Limit, deadline_, cut);
  if (cut == TConnectCut::Limit) FConnectTimedOut = true;
  if (cut == TConnectCut::Deadline) deadline_reached_ = true;
  return r;
}

int32_t TCustomWinSocket::HandshakeLimitMs(const TDeadline& Limit) const {
  int32_t ms = 30000;
  if (Limit.Set()) ms = std::min(ms, Limit.Within());
  return std::max(1, deadline_.Cut(ms));
}

bool TCustomWinSocket::StartTls(const std::string& ServerName, const std::string& Port) {
  if (!FConnected || tls_) {
    errno = FConnected ? EISCONN : ENOTCONN;
    CheckResult(-1);
    return false;
  }
  FTlsFailure.clear();
  if (Buffered() > 0) {
    // Bytes read before the handshake came from the plain peer (a proxy
    // that sent more than its answer): they belong to no TLS record.
    FTlsFailure = "handshake failed (bytes before the handshake)";
  } else if (Handshake(ServerName, Port, std::max(1, deadline_.Cut(30000)))) {
    return true;
  }
  FConnected = false;
  errno = ECONNABORTED;
  CheckResult(-1);
  TBaseSocket::Deactivate();
  NotifyDisconnect();
  return false;
}

bool TCustomWinSocket::OpenAndIdle() {
  if (!FActive || !FConnected || Buffered() > 0) return false;
  bool readable = false;
  // Readable here is the peer's close, a reset or bytes sent unasked:
  // each ends the connection's use.
  if (Poll(&readable, nullptr, nullptr, 0)) return false;
  return !readable;
}

bool TCustomWinSocket::Handshake(const std::string& ServerName, const std::string& Port, int32_t LimitMs) {
  auto session = std::make_unique<TTlsSession>();
  FAlpn.clear();
  if (FOfferH2) session->OfferH2();
  if (!session->Handshake(FSocketHandle, ServerName, Port, FTlsTrust, FTlsSessions, LimitMs)) {
    FTlsFailure = session->Failure();
    return false;
  }
  // The handshake may end with the client's message, which the server
  // answers with nothing (a resumed TLS 1.2 handshake, a TLS 1.3 server
  // without tickets): Nagle's rule would hold the request behind it until
  // the server's delayed acknowledgement, some 40 ms a connection.
  int on = 1;
  (void)::setsockopt(FSocketHandle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  FAlpn = session->Alpn();
  tls_ = std::move(session);
  return true;
}

void TCustomWinSocket::Deactivate() {
  if (FConnected && tls_) tls_->Close();
  if (FConnected) {
    CheckResult(::shutdown(FSocketHandle, SHUT_RDWR));
    FConnected = false;
    NotifyDisconnect();
  }
  TBaseSocket::Deactivate();
}

void TCustomWinSocket::NotifyConnect() {
  if (OnConnect) OnConnect(this);
}

void TCustomWinSocket::NotifyDisconnect() {
  if (OnDisconnect) OnDisconnect(this);
}

}  // namespace pixreel

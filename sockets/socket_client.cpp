#include "sockets/socket_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/byte_buffer.h"
#include "base/convert_error.h"
#include "base/host_name.h"
#include "base/int_reader.h"
#include "sockets/socket_support.h"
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

// Blocking recv that restarts after a signal: a signal must not look like a
// socket failure (a Ctrl-C handler of a front end, say).
ssize_t RecvRestarting(int fd, void* buf, size_t len, int flags) {
  for (;;) {
    ssize_t n = ::recv(fd, buf, len, flags);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// The unspecified address names no peer: Linux would take a connect to it
// as one to this machine, where the original platform fails it.
bool Unspecified(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET6)
    return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr);
  return reinterpret_cast<const sockaddr_in&>(addr).sin_addr.s_addr == htonl(INADDR_ANY);
}

// An IPv6 address as text, in brackets or not.
bool ParseIpv6(const std::string& host, in6_addr& out) {
  const std::string text(Unbracketed(host));
  return ::inet_pton(AF_INET6, text.c_str(), &out) == 1;
}

// The first IPv6 address of a name; false when it has none.
bool ResolveIpv6(const std::string& host, in6_addr& out) {
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  out = reinterpret_cast<const sockaddr_in6*>(res->ai_addr)->sin6_addr;
  ::freeaddrinfo(res);
  return true;
}

int ConnectRestarting(int fd, const sockaddr_storage& addr) {
  const socklen_t addr_len = addr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), addr_len);
  if (r == 0 || errno != EINTR) return r;
  // An interrupted connect goes on in the background; wait for its outcome.
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    int n = ::poll(&p, 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
    if (err == 0) return 0;
    errno = err;
    return -1;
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
  DropReadAhead();
  NotifyHandleCreated();
}

void TBaseSocket::Deactivate() {
  if (!FActive) return;
  tls_.reset();
  CheckResult(::close(FSocketHandle));
  DropReadAhead();
  FSocketHandle = -1;
  FActive = false;
  NotifyHandleDestroyed();
}

int32_t TBaseSocket::FillReadAhead(bool Wait) {
  if (!read_ahead_) read_ahead_ = std::make_unique<uint8_t[]>(kReadAhead);
  int got;
  if (tls_error_ != 0) {
    errno = tls_error_;
    tls_error_ = 0;
    got = -1;
  } else if (tls_ && Wait && deadline_) {
    // A whole record may take several waits: each is bounded.
    for (;;) {
      got = tls_->Read(read_ahead_.get(), static_cast<int>(kReadAhead), false);
      if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
      if (!AwaitReadable()) {
        errno = ETIMEDOUT;
        break;
      }
    }
  } else if (tls_) {
    got = tls_->Read(read_ahead_.get(), static_cast<int>(kReadAhead), Wait);
  } else if (Wait && deadline_ && !AwaitReadable()) {
    errno = ETIMEDOUT;
    got = -1;
  } else {
    got = static_cast<int>(
        RecvRestarting(FSocketHandle, read_ahead_.get(), kReadAhead, Wait ? 0 : MSG_DONTWAIT));
  }
  int32_t n = CheckResult(got);
  read_pos_ = 0;
  read_len_ = n > 0 ? static_cast<size_t>(n) : 0;
  return n;
}

bool TBaseSocket::TlsReadable() {
  if (Buffered() > 0 || tls_error_ != 0) return true;
  if (!read_ahead_) read_ahead_ = std::make_unique<uint8_t[]>(kReadAhead);
  int got = tls_->Read(read_ahead_.get(), static_cast<int>(kReadAhead), false);
  read_pos_ = 0;
  read_len_ = got > 0 ? static_cast<size_t>(got) : 0;
  if (got >= 0) return true;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
  tls_error_ = errno;
  return true;
}

int32_t TBaseSocket::Peek(void* Buf, int32_t Size) {
  if (Size < 0) Size = 0;
  if (Buffered() == 0) {
    int32_t n = FillReadAhead();
    if (n <= 0) return n;
  }
  size_t count = std::min(Buffered(), static_cast<size_t>(Size));
  std::memcpy(Buf, read_ahead_.get() + read_pos_, count);
  return static_cast<int32_t>(count);
}

int32_t TBaseSocket::Receive(void* Buf, int32_t Size, int Flags) {
  if (Size < 0) Size = 0;
  const size_t size = static_cast<size_t>(Size);
  int32_t n;
  if ((Flags & (MSG_OOB | MSG_ERRQUEUE)) ||
      (!tls_ && Buffered() == 0 && (Flags != 0 || size >= kReadAhead))) {
    // Urgent data and the error queue lie beside the stream, never in the
    // read-ahead; with nothing read ahead the kernel applies the flags.
    if (deadline_ && !(Flags & MSG_DONTWAIT) && !AwaitReadable()) {
      errno = ETIMEDOUT;
      n = CheckResult(-1);
    } else {
      n = CheckResult(static_cast<int>(RecvRestarting(FSocketHandle, Buf, size, Flags)));
    }
  } else {
    // The read-ahead holds the first pending bytes: every read starts there.
    if (Buffered() == 0 && FillReadAhead((Flags & MSG_DONTWAIT) == 0) == -1) return -1;
    n = static_cast<int32_t>(std::min(Buffered(), size));
    if (!(Flags & MSG_TRUNC)) std::memcpy(Buf, read_ahead_.get() + read_pos_, static_cast<size_t>(n));
    if (!(Flags & MSG_PEEK)) {
      read_pos_ += static_cast<size_t>(n);
      if ((Flags & MSG_WAITALL) && n > 0 && n < Size)
        n += ReceiveRest(static_cast<char*>(Buf) + n, size - static_cast<size_t>(n), Flags);
    }
  }
  if (n != -1) NotifyReceive(Buf, n);
  return n;
}

int32_t TBaseSocket::BoundedWait(int32_t TimeoutMs) const {
  if (!deadline_) return TimeoutMs;
  using namespace std::chrono;
  const auto left = duration_cast<milliseconds>(*deadline_ - steady_clock::now()).count();
  if (left <= 0) return 0;
  // Rounded up: a wait must not end just before the deadline and find it
  // not passed yet.
  const auto bounded = std::min<long long>(left + 1, INT32_MAX);
  return TimeoutMs < 0 ? static_cast<int32_t>(bounded)
                       : static_cast<int32_t>(std::min<long long>(TimeoutMs, bounded));
}

bool TBaseSocket::AwaitReadable() {
  pollfd p{FSocketHandle, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, BoundedWait(-1));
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
      if (got == -1 && errno != EAGAIN) tls_error_ = errno;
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
  bool pending = Buffered() > 0 || (tls_read && TlsReadable());
  if (ReadReady && pending && !WriteReady) {
    *ReadReady = true;
    if (ErrorPending) *ErrorPending = false;
    return true;
  }
  pollfd p{FSocketHandle, 0, 0};
  if (ReadReady != nullptr) p.events |= POLLIN;
  if (WriteReady != nullptr) p.events |= POLLOUT;
  if (ErrorPending != nullptr) p.events |= POLLPRI;
  using clock = std::chrono::steady_clock;
  const int32_t asked = TimeoutMs;
  TimeoutMs = BoundedWait(TimeoutMs);
  const auto deadline = clock::now() + std::chrono::milliseconds(TimeoutMs < 0 ? 0 : TimeoutMs);
  int n;
  for (;;) {
    int wait = -1;
    if (TimeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      wait = left < 0 ? 0 : static_cast<int>(left);
    }
    p.revents = 0;
    n = ::poll(p.events ? &p : nullptr, p.events ? 1 : 0, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0 && tls_read && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
      pending = TlsReadable();
      // Only records without data came: wait on for the rest of the time.
      if (!pending && !(p.revents & (POLLOUT | POLLPRI))) {
        if (wait != 0) continue;
        n = 0;
      }
    }
    break;
  }
  // The deadline, not the caller's time-out, ended the wait.
  if (n == 0 && deadline_ && TimeoutMs != asked) deadline_reached_ = true;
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

std::string TCustomSocket::ResolveHost(const std::string& Host) {
  if (Host.empty()) return "0.0.0.0";
  if (::inet_addr(Host.c_str()) != INADDR_NONE) return Host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(Host.c_str(), nullptr, &hints, &res) != 0 || !res) return "";
  const auto* in = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr.s_addr);
  std::string text = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                     std::to_string(b[3]);
  ::freeaddrinfo(res);
  return text;
}

int32_t TCustomSocket::ResolvePort(const std::string& Port, const char* Protocol) {
  if (Port.empty()) return 0;
  servent entry{};
  servent* found = nullptr;
  char scratch[1024];
  // Service names are never all digits: a number needs no lookup, which
  // would read the services database on every connection.
  const bool digits = Port.find_first_not_of("0123456789") == std::string::npos;
  if (!digits && ::getservbyname_r(Port.c_str(), Protocol, &entry, scratch, sizeof scratch, &found) == 0 &&
      found)
    return ntohs(static_cast<uint16_t>(found->s_port));
  auto v = ReadInt32(Port);
  if (!v) throw EConvertError("'" + Port + "' is not a valid integer value");
  return *v;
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
  FConnectTimedOut = false;
  using clock = std::chrono::steady_clock;
  const bool has_limit = FConnectTimeoutMs > 0;
  const auto limit_at = clock::now() + std::chrono::milliseconds(FConnectTimeoutMs);
  // IPv4 as MakeAddress has it; an IPv6 literal, or a name with IPv6
  // addresses only, goes to its first IPv6 address.
  sockaddr_storage addr{};
  in6_addr a6{};
  std::string resolved;
  const bool literal6 = ParseIpv6(FRemoteHost, a6);
  if (!literal6) resolved = ResolveHost(FRemoteHost);
  // Not found: not the broadcast address inet_addr makes of "".
  const bool found = literal6 || !resolved.empty() || ResolveIpv6(FRemoteHost, a6);
  if (found && resolved.empty()) {
    addr.ss_family = AF_INET6;
    reinterpret_cast<sockaddr_in6&>(addr).sin6_addr = a6;
  } else if (found) {
    addr.ss_family = AF_INET;
    reinterpret_cast<sockaddr_in&>(addr).sin_addr.s_addr = ::inet_addr(resolved.c_str());
  }
  const uint16_t port = htons(static_cast<uint16_t>(ResolvePort(FRemotePort, nullptr) & 0xFFFF));
  if (addr.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6&>(addr).sin6_port = port;
  else
    reinterpret_cast<sockaddr_in&>(addr).sin_port = port;
  int r;
  if (!found) {
    r = (errno = kHostNotFound, -1);
  } else if (Unspecified(addr)) {
    r = (errno = EADDRNOTAVAIL, -1);
  } else {
    r = addr.ss_family == AF_INET6 ? UseFamily(AF_INET6) : 0;
    if (r == 0)
      r = (has_limit || deadline_) ? ConnectBounded(addr, limit_at, has_limit)
                                   : ConnectRestarting(FSocketHandle, addr);
  }
  r = CheckResult(r);
  if (r == 0 && !FTlsServerName.empty()) {
    // Bounded: a peer that accepts and never answers must not hold the
    // handshake for ever; nor past the connect time-out or the deadline.
    long long ms = 30000;
    if (has_limit)
      ms = std::min<long long>(
          ms, std::chrono::duration_cast<std::chrono::milliseconds>(limit_at - clock::now()).count());
    ms = std::max<long long>(1, std::min<long long>(ms, BoundedWait(30000)));
    if (!Handshake(FTlsServerName, FRemotePort, ms)) {
      // Nothing is sent over an unverified connection, and there is no
      // falling back to plain HTTP: the connection is closed.
      errno = ECONNABORTED;
      CheckResult(-1);
      TBaseSocket::Deactivate();
      return;
    }
  }
  FConnected = r == 0;
  if (FConnected) NotifyConnect();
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
  } else if (Handshake(ServerName, Port, std::max<int32_t>(1, BoundedWait(30000)))) {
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

bool TCustomWinSocket::Handshake(const std::string& ServerName, const std::string& Port, long long LimitMs) {
  timeval limit{static_cast<time_t>(LimitMs / 1000), static_cast<suseconds_t>(LimitMs % 1000 * 1000)};
  (void)::setsockopt(FSocketHandle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  auto session = std::make_unique<TTlsSession>();
  if (!session->Handshake(FSocketHandle, ServerName, Port, FTlsTrust, FTlsSessions)) {
    FTlsFailure = session->Failure();
    return false;
  }
  // The handshake may end with the client's message, which the server
  // answers with nothing (a resumed TLS 1.2 handshake, a TLS 1.3 server
  // without tickets): Nagle's rule would hold the request behind it until
  // the server's delayed acknowledgement, some 40 ms a connection.
  int on = 1;
  (void)::setsockopt(FSocketHandle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  tls_ = std::move(session);
  return true;
}

int TCustomWinSocket::UseFamily(int Family) {
  int domain = 0;
  socklen_t len = sizeof domain;
  if (::getsockopt(FSocketHandle, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) return -1;
  if (domain != AF_INET) return 0;  // a family the owner chose through FFamily is its own
  // The handle was made for IPv4 (family code 2): a socket of the peer's
  // family takes its place under the same number, so the owner's handle,
  // events and counters stay as they are.
  int fd = ::socket(Family, PlatformKind(FKind) | SOCK_CLOEXEC, FProtocolNumber);
  if (fd == -1) return -1;
  int r = ::dup3(fd, FSocketHandle, O_CLOEXEC);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (r == -1) return -1;
  int on = 1;
  if (FBlockMode == bmNonBlocking && ::ioctl(FSocketHandle, FIONBIO, &on) != 0) return -1;
  return 0;
}

int TCustomWinSocket::ConnectBounded(const sockaddr_storage& Addr,
                                     std::chrono::steady_clock::time_point Limit, bool HasLimit) {
  using namespace std::chrono;
  const int flags = ::fcntl(FSocketHandle, F_GETFL);
  if (flags < 0 || ::fcntl(FSocketHandle, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  const socklen_t addr_len = Addr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  int r = ::connect(FSocketHandle, reinterpret_cast<const sockaddr*>(&Addr), addr_len);
  if (r != 0 && (errno == EINPROGRESS || errno == EINTR)) {
    pollfd p{FSocketHandle, POLLOUT, 0};
    for (;;) {
      int wait = BoundedWait(-1);
      bool by_limit = false;
      if (HasLimit) {
        // Rounded up, as the deadline's wait is.
        const auto left = duration_cast<milliseconds>(Limit - steady_clock::now()).count() + 1;
        by_limit = wait < 0 || left <= wait;
        if (by_limit) wait = static_cast<int>(std::clamp<long long>(left, 0, INT32_MAX));
      }
      const int n = ::poll(&p, 1, wait);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {
        if (by_limit)
          FConnectTimedOut = true;
        else
          deadline_reached_ = true;
        errno = ETIMEDOUT;
        r = -1;
        break;
      }
      int err = 0;
      socklen_t len = sizeof err;
      if (n < 0 || ::getsockopt(FSocketHandle, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        r = -1;
        break;
      }
      r = err == 0 ? 0 : (errno = err, -1);
      break;
    }
  }
  const int saved = errno;
  (void)::fcntl(FSocketHandle, F_SETFL, flags);
  errno = saved;
  return r;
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

#pragma once
#include <netinet/in.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sockets/component.h"
#include "sockets/deadline.h"
#include "sockets/read_ahead.h"
#include "sockets/tls_trust.h"

namespace pixreel {

class TByteBuffer;
class TTlsSession;
class TTlsSessionCache;

// The modes of the toolkit's server sockets, under their name; a client
// socket takes only bmBlocking and bmNonBlocking (TSocketBlockMode).
enum TServerSocketBlockMode : uint8_t { bmBlocking = 0, bmNonBlocking = 1, bmThreadBlocking = 2 };
using TSocketBlockMode = TServerSocketBlockMode;  // bmBlocking..bmNonBlocking

// OnError's code for a RemoteHost name that does not resolve (the code the
// original platform gives, WSAHOST_NOT_FOUND); errno values lie far below.
inline constexpr int32_t kHostNotFound = 11001;

using TSocketHost = std::string;
using TSocketPort = std::string;

// A bound on what one ReceiveLine may take: every byte taken counts, zero
// bytes and the separator included. Reached: MaxBytes were taken and no
// separator was among them; the line then stops there.
struct TLineLimit {
  size_t MaxBytes = 0;
  size_t Taken = 0;
  bool Reached = false;
};

class TBaseSocket;
using TSocketNotifyEvent = std::function<void(TBaseSocket* Sender)>;
using TSocketDataEvent = std::function<void(TBaseSocket* Sender, void* Buf, int32_t& DataLen)>;
using TSocketErrorEvent = std::function<void(TBaseSocket* Sender, int32_t& SocketError)>;

// A blocking TCP socket. Failing platform calls raise OnError with the errno
// value and return their failure result (-1 or false); nothing on those
// paths throws. One thread uses a socket at a time.
//
// Reads go through a read-ahead buffer of 64 KiB (and, for TLS, the
// session): the bytes in it count as pending, exactly as the kernel's do.
class TBaseSocket : public TComponent {
 public:
  explicit TBaseSocket(TComponent* AOwner = nullptr);
  ~TBaseSocket() override;

  bool Active() const { return FActive; }
  void SetActive(bool Value);
  TSocketBlockMode BlockMode() const { return FBlockMode; }
  void SetBlockMode(TSocketBlockMode Value);

  // Creates the socket (TCustomWinSocket: and connects). No-op when active.
  virtual void Activate();
  // Closes the socket and drops unread bytes. No-op when not active.
  virtual void Deactivate();

  // Copies up to Size pending bytes without taking them; blocks (up to the
  // receive time-out set on the handle) when none are pending. 0: the peer
  // closed; -1: failed, OnError raised. Raises no OnReceive.
  [[nodiscard]] int32_t Peek(void* Buf, int32_t Size);
  // Flags as recv(2) takes them; they act on the pending bytes whether
  // those wait in the read-ahead, the TLS session or the kernel. Every call
  // that does not fail raises OnReceive and counts into FTotalReceived,
  // MSG_PEEK included.
  int32_t Receive(void* Buf, int32_t Size, int Flags = 0);
  // The bytes up to Separator, which is taken but not returned; at the
  // peer's close or a failure, what came so far. Surprises: the line is read
  // in pieces of up to 511 bytes and a zero byte ends its piece as text, so
  // the bytes after a zero byte up to the piece's end are taken and lost;
  // without a Limit a line has no bound.
  std::string ReceiveLine(const std::string& Separator, TLineLimit* Limit = nullptr);
  // select's sets: ReadReady (pending bytes, or a closed or failed
  // connection), WriteReady, ErrorPending (urgent data only). Null pointers
  // are not asked for and are left untouched, and so are all three when the
  // socket is not active (false is returned). TimeoutMs < 0 waits for ever.
  // Over TLS, readable means decrypted data (or the peer's close): records
  // without data, such as TLS 1.3 session tickets, do not count.
  [[nodiscard]] bool Poll(bool* ReadReady, bool* WriteReady, bool* ErrorPending, int32_t TimeoutMs);
  // Readable within TimeoutMs and a one-byte Peek then sees a byte. The
  // peek may itself wait up to the receive time-out.
  [[nodiscard]] bool WaitReadable(int32_t TimeoutMs);
  // Blocking: the whole piece unless the peer fails (then what was sent,
  // or -1 when nothing was). Never raises SIGPIPE.
  int32_t Send(const void* Buf, int32_t Len, int Flags = 0);
  int32_t SendText(const std::string& Text);
  // From the stream's position to its end, in pieces of 512 bytes; stops at
  // the first failed send.
  void SendFromStream(TByteBuffer* Stream);

  // The handle's receive time-out (SO_RCVTIMEO; 0: none): from now on a
  // Peek or Receive that waits longer for the kernel's bytes fails through
  // OnError (EAGAIN). Whether the handle took it is not looked at.
  void SetReceiveTimeoutMs(int32_t Ms);

  // A bound on every wait and read from now on: once At has passed, Poll
  // and WaitReadable find nothing and a read fails with ETIMEDOUT (through
  // OnError); a connect waits no longer either. Nothing: no bound.
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> At) {
    deadline_ = TDeadline(At);
    deadline_reached_ = false;
  }
  // A wait, a read or a connect has been cut by the deadline.
  bool DeadlineReached() const { return deadline_reached_; }

  // Every platform result passes through here: -1 is reported (ReportError)
  // and each result is handed back as it came.
  virtual int CheckResult(int Result);
  // Raises OnError with errno.
  virtual void ReportError();

  virtual void NotifyReceive(void* Buf, int32_t& DataLen);
  virtual void NotifySend(const void* Buf, int32_t& DataLen);
  virtual void NotifyHandleCreated();
  virtual void NotifyHandleDestroyed();

  // State. FSocketHandle is the kernel's handle, readable by the owner.
  // 64 bits: one connection may carry more than 2 GiB.
  int64_t FTotalReceived = 0;
  int64_t FTotalSent = 0;
  uint8_t FFamily = 0;
  uint16_t FProtocolNumber = 0;
  int FSocketHandle = -1;
  uint8_t FKind = 0;

  TSocketNotifyEvent OnCreateHandle;
  TSocketNotifyEvent OnDestroyHandle;
  TSocketErrorEvent OnError;
  TSocketDataEvent OnReceive;
  TSocketDataEvent OnSend;

 protected:
  void Loaded() override;
  bool Recording() const { return (ComponentState & (csLoading | csDesigning)) != 0; }

  bool FActive = false;
  TSocketBlockMode FBlockMode = bmBlocking;
  // Set while the connection speaks TLS: every read and write goes through
  // it, under the same operations.
  std::unique_ptr<TTlsSession> tls_;
  TDeadline deadline_;
  bool deadline_reached_ = false;
  // Bytes taken from the kernel (or the TLS session) but not yet by the
  // caller.
  size_t Buffered() const { return read_ahead_.Pending(); }

 private:
  // Without Wait only what has arrived: -1 with EAGAIN when nothing has.
  int32_t FillReadAhead(bool Wait = true);
  // Over TLS: whether a read would now return at once (data, the peer's
  // close or a failure), decrypting what has arrived without waiting.
  bool TlsReadable();
  // Before a blocking read under a deadline: false (deadline reached) when
  // nothing arrives in time.
  bool AwaitReadable();
  // One read of the connection (the TLS session, or the kernel) into Buf,
  // a failure the read-ahead keeps first; -1 with errno.
  int ReadFrom(void* Buf, int Size, bool Wait);
  // ReadFrom's read itself.
  int ReadConnection(void* Buf, int Size, bool Wait);
  // A large read over TLS with nothing read ahead, into Buf directly.
  int32_t ReceiveTls(char* Buf, size_t Size, bool Wait);
  // Urgent data and the error queue lie beside the stream: the kernel's.
  int32_t ReceiveBeside(void* Buf, size_t Size, int Flags);
  // The rest of a MSG_WAITALL read, once the read-ahead is used up.
  int32_t ReceiveRest(char* Buf, size_t Size, int Flags);
  // The poll(2) of Poll, until End (none: for ever); over TLS (TlsRead)
  // records without data do not end it. The count poll gave.
  int PollUntil(pollfd& P, const TDeadline& End, bool TlsRead, bool& Pending);

  // A failure here is one TlsReadable met, for the next read to report.
  TReadAhead read_ahead_;
  // Bytes were sent after the last ones read: an answer may be on its way.
  bool answer_due_ = false;
};

class TCustomSocket : public TBaseSocket {
 public:
  explicit TCustomSocket(TComponent* AOwner = nullptr);

  const TSocketHost& RemoteHost() const { return FRemoteHost; }
  void SetRemoteHost(const TSocketHost& Value);
  const TSocketPort& RemotePort() const { return FRemotePort; }
  void SetRemotePort(const TSocketPort& Value);

  // Empty -> "0.0.0.0"; a dotted address unchanged; else the first IPv4
  // address of the name, or "" when the lookup fails (a blocking lookup).
  [[nodiscard]] static std::string ResolveHost(const std::string& Host);
  // Empty -> 0; a service name -> its port; else the text as an integer,
  // throwing EConvertError when it is none.
  [[nodiscard]] static int32_t ResolvePort(const std::string& Port, const char* Protocol = nullptr);
  [[nodiscard]] static sockaddr_in MakeAddress(const std::string& Host, const std::string& Port);

 protected:
  TSocketHost FRemoteHost;
  TSocketPort FRemotePort;
};

class TCustomWinSocket : public TCustomSocket {
 public:
  explicit TCustomWinSocket(TComponent* AOwner = nullptr) : TCustomSocket(AOwner) {}
  ~TCustomWinSocket() override;

  bool Connected() const { return FConnected; }
  // A non-empty server name makes the next connection TLS, verified for
  // that name; empty means plain TCP. A new value closes an open socket.
  const std::string& TlsServerName() const { return FTlsServerName; }
  void SetTlsServerName(const std::string& Value);
  // Why the last TLS handshake failed; empty when it did not.
  const std::string& TlsFailure() const { return FTlsFailure; }
  // > 0: Activate gives up (ETIMEDOUT) when the connection and its TLS
  // handshake are not made within this many ms; 0: the kernel's bound.
  void SetConnectTimeoutMs(int32_t Ms) { FConnectTimeoutMs = Ms; }
  // The last Activate was given up at that bound.
  bool ConnectTimedOut() const { return FConnectTimedOut; }
  // Creates the socket, resolves RemoteHost (blocking: the first IPv4
  // address, else the first IPv6 one; an IPv6 literal may stand in
  // brackets; an IPv6 peer gets an IPv6 socket), connects (bounded by the
  // connect time-out and the deadline when set, else the kernel's bound),
  // does the TLS handshake when a server name is set (bounded at 30 s, and
  // by those), then raises OnConnect inside this call.
  // A destination of 0.0.0.0 or :: is refused with EADDRNOTAVAIL, a name
  // that does not resolve with kHostNotFound, both without connecting.
  // Failures go to OnError and leave the socket unconnected, but a
  // RemotePort that is neither a number nor a service name throws
  // EConvertError.
  void Activate() override;
  // The TLS close notification, shutdown, close; OnDisconnect when it was
  // connected. Failures of these steps go to OnError.
  void Deactivate() override;
  // TLS on a plain connection already made (after a proxy's CONNECT, say):
  // the handshake as Activate does it, verified for ServerName, and from
  // then on every read and write goes through it; Port is the server's
  // behind the tunnel, which with ServerName names it in FTlsSessions.
  // False when it fails (or bytes are pending, or the connection is not
  // plain or not open): the failure goes to OnError with TlsFailure set,
  // and the connection is closed (OnDisconnect).
  [[nodiscard]] bool StartTls(const std::string& ServerName, const std::string& Port);
  // Connected, and nothing has come since the last read: no byte, no close,
  // no failure (over TLS: no data, nor the close notification; session
  // tickets do not count). A look that does not wait and takes nothing:
  // before a kept connection is used again, a false answer means it is
  // gone or holds bytes no request asked for.
  [[nodiscard]] bool OpenAndIdle();

  virtual void NotifyConnect();
  virtual void NotifyDisconnect();

  TSocketNotifyEvent OnConnect;
  TSocketNotifyEvent OnDisconnect;

  // What the TLS handshakes trust (set while not connected); by default
  // the system's trust store, with every check.
  TTlsTrust FTlsTrust;
  // Null: every TLS handshake is a full one. Else the handshakes offer
  // the sessions kept there for the same server name, port and trust
  // setting, and keep the new ones there; several sockets may share one.
  std::shared_ptr<TTlsSessionCache> FTlsSessions;
  // The next TLS handshakes offer "h2" beside "http/1.1" (ALPN).
  bool FOfferH2 = false;
  // The protocol the last TLS handshake agreed on by ALPN; empty: none.
  const std::string& Alpn() const { return FAlpn; }

 protected:
  bool FConnected = false;
  std::string FAlpn;
  std::string FTlsServerName;
  std::string FTlsFailure;
  int32_t FConnectTimeoutMs = 0;
  bool FConnectTimedOut = false;

 private:
  // Resolves the peer and connects to it, the wait bounded by Limit and the
  // deadline: 0, or -1 with errno set; a bound that ends the wait is noted.
  int ConnectToPeer(const TDeadline& Limit);
  // The bound of each read of the handshake after a connect bounded by
  // Limit: 30 s, and no longer than Limit or the deadline leave.
  int32_t HandshakeLimitMs(const TDeadline& Limit) const;
  // The handshake on the open socket, its reads bounded by LimitMs; false
  // with FTlsFailure set.
  bool Handshake(const std::string& ServerName, const std::string& Port, int32_t LimitMs);
};

class TSocketClient : public TCustomWinSocket {
 public:
  using TCustomWinSocket::TCustomWinSocket;
};

}  // namespace pixreel

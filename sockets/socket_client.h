#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sockets/component.h"

namespace pixreel {

class TByteBuffer;
class TTlsSession;

enum TServerSocketBlockMode : uint8_t { bmBlocking = 0, bmNonBlocking = 1, bmThreadBlocking = 2 };
using TSocketBlockMode = TServerSocketBlockMode;  // bmBlocking..bmNonBlocking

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
// value and return their failure result; nothing on those paths throws.
class TBaseSocket : public TComponent {
 public:
  explicit TBaseSocket(TComponent* AOwner = nullptr);
  ~TBaseSocket() override;

  bool Active() const { return FActive; }
  void SetActive(bool Value);
  TSocketBlockMode BlockMode() const { return FBlockMode; }
  void SetBlockMode(TSocketBlockMode Value);

  virtual void Activate();
  virtual void Deactivate();

  [[nodiscard]] int32_t Peek(void* Buf, int32_t Size);
  // Flags as recv(2) takes them; they act on the pending bytes whether
  // those wait in the read-ahead, the TLS session or the kernel.
  int32_t Receive(void* Buf, int32_t Size, int Flags = 0);
  std::string ReceiveLine(const std::string& Separator, TLineLimit* Limit = nullptr);
  bool Poll(bool* ReadReady, bool* WriteReady, bool* ErrorPending, int32_t TimeoutMs);
  bool WaitReadable(int32_t TimeoutMs);
  int32_t Send(const void* Buf, int32_t Len, int Flags = 0);
  int32_t SendText(const std::string& Text);
  void SendFromStream(TByteBuffer* Stream);

  virtual int CheckResult(int Result);
  virtual void ReportError();

  virtual void NotifyReceive(void* Buf, int32_t& DataLen);
  virtual void NotifySend(const void* Buf, int32_t& DataLen);
  virtual void NotifyHandleCreated();
  virtual void NotifyHandleDestroyed();

  // State; the owner reads FSocketHandle to set socket options on it.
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

 private:
  // Bytes taken from the kernel but not yet by the caller. Reading ahead in
  // large pieces turns the peek-then-take of every line and the small body
  // reads into one system call per piece instead of three per read; to the
  // caller the bytes are simply pending, as they were in the kernel.
  size_t Buffered() const { return read_len_ - read_pos_; }
  // Without Wait only what has arrived: -1 with EAGAIN when nothing has.
  int32_t FillReadAhead(bool Wait = true);
  // Over TLS: whether a read would now return at once (data, the peer's
  // close or a failure), decrypting what has arrived without waiting.
  bool TlsReadable();
  // The rest of a MSG_WAITALL read, once the read-ahead is used up.
  int32_t ReceiveRest(char* Buf, size_t Size, int Flags);
  void DropReadAhead() {
    read_pos_ = read_len_ = 0;
    tls_error_ = 0;
  }

  static constexpr size_t kReadAhead = size_t{64} * 1024;
  std::unique_ptr<uint8_t[]> read_ahead_;
  size_t read_pos_ = 0;
  size_t read_len_ = 0;
  int tls_error_ = 0;  // a failure TlsReadable met, for the next read to report
};

class TCustomSocket : public TBaseSocket {
 public:
  explicit TCustomSocket(TComponent* AOwner = nullptr);

  const TSocketHost& RemoteHost() const { return FRemoteHost; }
  void SetRemoteHost(const TSocketHost& Value);
  const TSocketPort& RemotePort() const { return FRemotePort; }
  void SetRemotePort(const TSocketPort& Value);

  // Empty -> "0.0.0.0"; a dotted address unchanged; else the first IPv4
  // address of the name, or "" when the lookup fails.
  static std::string ResolveHost(const std::string& Host);
  // Empty -> 0; a service name -> its port; else the text as an integer,
  // throwing EConvertError when it is none.
  static int32_t ResolvePort(const std::string& Port, const char* Protocol = nullptr);
  static sockaddr_in MakeAddress(const std::string& Host, const std::string& Port);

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
  void Activate() override;
  void Deactivate() override;

  virtual void NotifyConnect();
  virtual void NotifyDisconnect();

  TSocketNotifyEvent OnConnect;
  TSocketNotifyEvent OnDisconnect;

 protected:
  bool FConnected = false;
  std::string FTlsServerName;
  std::string FTlsFailure;
};

class TSocketClient : public TCustomWinSocket {
 public:
  using TCustomWinSocket::TCustomWinSocket;
};

}  // namespace pixreel

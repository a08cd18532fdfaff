#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sockets/socket_client.h"

// nghttp2's session, kept opaque here.
struct nghttp2_session;

namespace pixreel {

using TH2Fields = std::vector<std::pair<std::string, std::string>>;

// One request on an HTTP/2 connection, as its owner follows it. The
// connection fills it under its lock; the owner reads it through Next.
struct TH2Stream {
  int32_t Id = -1;
  int32_t Status = -1;  // of the final head; -1: none (yet)
  TH2Fields Fields;     // the final head's fields, names in lower case
  bool HeadDone = false;
  bool HeadTold = false;  // Next has reported the head
  std::string Data;       // DATA come and not yet taken by Next
  bool Closed = false;
  uint32_t ErrorCode = 0;    // the stream's close code (RST_STREAM, a stream error); 0: none
  bool Unprocessed = false;  // the server took none of it (GOAWAY past it, REFUSED_STREAM, never sent)
  bool Refused = false;      // of those, turned down once its HEADERS went (REFUSED_STREAM, GOAWAY)
  bool Lost = false;         // the connection ended before the stream did
  bool HeadTooLarge = false;
  size_t HeadBytes = 0;
  bool Started = false;  // its HEADERS went out
  std::chrono::steady_clock::time_point LastHeard;
};

// An HTTP/2 client connection over a TLS socket whose handshake chose "h2",
// shared by the workers of a run: each submits its request as a stream and
// waits for it in Next; whichever waiting worker finds the connection
// undriven reads and writes for all. nghttp2 does the framing, HPACK, flow
// control and the stream states. Bounds: no server push, a head of at most
// 1 MiB a stream, a window of 16 MiB for the connection and 4 MiB a
// stream, acknowledged as each owner takes the bytes. Every member is
// safe to call from several threads.
class TH2Connection {
 public:
  // Socket: connected, "h2" agreed.
  explicit TH2Connection(std::unique_ptr<TSocketClient> Socket);
  ~TH2Connection();
  TH2Connection(const TH2Connection&) = delete;
  TH2Connection& operator=(const TH2Connection&) = delete;

  // The preface and the SETTINGS; false when they could not be sent.
  bool Start();
  // The request as a new stream; false (Stream untouched) when the
  // connection takes no more: gone away, failed or closed.
  bool Submit(const TH2Fields& Head, TH2Stream& Stream);

  enum class TEvent : uint8_t { Head, Data, End, TimedOut };
  // Waits for the stream's head (once), its next DATA (moved into Data) or
  // its end. TimedOut: Until passed, or nothing came for it for SilenceMs
  // (> 0) once it was sent; the stream is then cancelled.
  TEvent Next(TH2Stream& Stream, std::string& Data, std::chrono::steady_clock::time_point Until,
              int32_t SilenceMs);
  // Count bytes Next gave have been taken: the server may send as many more.
  void Consumed(TH2Stream& Stream, size_t Count);
  // The stream is left: cancelled (RST_STREAM) unless closed, and never
  // touched again. Every submitted stream is left once.
  void Leave(TH2Stream& Stream);

  // New streams may go on it.
  bool Usable();
  // Streams submitted and not yet left, and how many the server lets run.
  int32_t Streams();
  uint32_t MaxStreams();
  // The socket error that ended the connection (an errno value); 0: none.
  int32_t SocketError();

 private:
  struct Callbacks;
  // Under the lock: what nghttp2 wants to write, written.
  void SendPending();
  // Under the lock, waiting for the socket without it for up to SliceMs.
  void DriveOnce(std::unique_lock<std::mutex>& Lock, int32_t SliceMs);
  // Under the lock: every open stream lost, the connection unusable.
  void Fail(int32_t Error);
  TH2Stream* StreamOf(int32_t Id);

  std::mutex mu_;
  std::condition_variable changed_;
  std::unique_ptr<TSocketClient> socket_;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, TH2Stream*> streams_;
  int32_t submitted_ = 0;
  bool driving_ = false;
  bool dead_ = false;
  bool gone_away_ = false;
  int32_t socket_error_ = 0;
};

}  // namespace pixreel

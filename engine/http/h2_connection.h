#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
  // Where the owner waits in Next, shared so that the connection's thread
  // may still tell it once the stream is left.
  struct TWake {
    std::mutex Mu;
    std::condition_variable Changed;
    bool News = false;
  };
  std::shared_ptr<TWake> Wake = std::make_shared<TWake>();
  bool Waiting = false;  // under the connection's lock: the owner waits for news
  bool Touched = false;  // news not yet told to the owner
  // The owner's alone, no lock: DATA and the end Next took with the head,
  // and bytes taken but not yet acknowledged to the connection.
  std::string Taken;
  bool TakenEnd = false;
  size_t Unacked = 0;
};

// An HTTP/2 client connection over a TLS socket whose handshake chose "h2",
// shared by the workers of a run: each submits its request as a stream and
// waits for it in Next, woken only when its stream has news. A thread of
// the connection's own reads and writes for all, holding the lock only
// while nghttp2 works, never over the socket: what the workers submit
// meanwhile goes out together in one write. nghttp2 does the framing,
// HPACK, flow control and the stream states. Bounds: no server push, a
// head of at most 1 MiB a stream, a window of 16 MiB for the connection
// and 4 MiB a stream, acknowledged in pieces as each owner takes the
// bytes. Every member is safe to call from several threads.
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
  // Count bytes Next gave have been taken: the server may send as many more
  // (told to nghttp2 in pieces, and at the latest when the stream is left
  // or its owner waits).
  void Consumed(TH2Stream& Stream, size_t Count);
  // The stream is left: cancelled (RST_STREAM) unless closed, and never
  // touched again. Every submitted stream is left once.
  void Leave(TH2Stream& Stream);

  // New streams may go on it. These three take no lock.
  bool Usable() const { return usable_.load(std::memory_order_relaxed); }
  // Streams submitted and not yet left, and how many the server lets run.
  int32_t Streams() const { return submitted_.load(std::memory_order_relaxed); }
  uint32_t MaxStreams() const { return max_streams_.load(std::memory_order_relaxed); }
  // The socket error that ended the connection (an errno value); 0: none.
  int32_t SocketError();

 private:
  struct Callbacks;
  // The connection's thread: writes what nghttp2 has, reads what came,
  // until the connection ends or is destroyed.
  void Drive();
  // Under the lock: everything nghttp2 wants written, appended to Out;
  // false (the connection failed) when nghttp2 failed.
  bool Gather(std::string& Out);
  // Without the lock, on the connection's thread: what has arrived, up to
  // Size bytes. Closed: the peer closed; Error: a read failed.
  size_t ReadArrived(uint8_t* Buffer, size_t Size, bool& Closed, int32_t& Error);
  // Under the lock: the connection's thread has something to write.
  void Wake();
  // Under the lock: a stream with news, told to its owner by Tell.
  void Touch(TH2Stream& Stream);
  void Tell();
  // On the connection's thread, without the lock: the owners Tell chose,
  // woken.
  void Notify();
  // Under the lock: the stream's taken bytes acknowledged.
  void Acknowledge(TH2Stream& Stream);
  // Under the lock: every open stream lost, the connection unusable.
  void Fail(int32_t Error);
  TH2Stream* StreamOf(int32_t Id);

  std::mutex mu_;
  std::unique_ptr<TSocketClient> socket_;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, TH2Stream*> streams_;
  std::vector<TH2Stream*> touched_;
  std::vector<std::shared_ptr<TH2Stream::TWake>> telling_;  // the thread's, to Notify
  std::thread driver_;
  int wake_fd_ = -1;           // an eventfd the thread polls beside the socket
  bool wake_pending_ = false;  // written and not yet seen by the thread
  bool stop_ = false;
  bool dead_ = false;
  bool gone_away_ = false;
  int32_t socket_error_ = 0;
  // The socket's last failure, as OnError reports it: only the thread that
  // does the I/O reads and writes it.
  int32_t io_error_ = 0;
  std::atomic<bool> usable_{true};
  std::atomic<int32_t> submitted_{0};
  std::atomic<uint32_t> max_streams_{0};
};

}  // namespace pixreel

#include "engine/http/h2_connection.h"

#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace pixreel {

namespace {

using clock = std::chrono::steady_clock;

constexpr int32_t kStreamWindow = 4 * 1024 * 1024;
constexpr int32_t kConnectionWindow = 16 * 1024 * 1024;
// As an HTTP/1.1 head is bounded: every field with its 32 bytes of HPACK
// overhead counts.
constexpr size_t kMaxHeadBytes = size_t{1024} * 1024;
// How long an owner waits for news before it looks at its stream's bounds
// again.
constexpr int32_t kSliceMs = 100;
// Taken bytes acknowledged to nghttp2 at once, well below half a window
// (when it sends a WINDOW_UPDATE).
constexpr size_t kAckBytes = size_t{256} * 1024;
// What the connection's thread reads before it hands the bytes to nghttp2.
constexpr size_t kReadBytes = size_t{128} * 1024;

TH2Connection* Self(void* User) { return static_cast<TH2Connection*>(User); }

}  // namespace

// nghttp2's callbacks, which run under the connection's lock on its thread.
struct TH2Connection::Callbacks {
  static int BeginHeaders(nghttp2_session*, const nghttp2_frame* Frame, void* User) {
    TH2Stream* s = Self(User)->StreamOf(Frame->hd.stream_id);
    if (s && Frame->hd.type == NGHTTP2_HEADERS && Frame->headers.cat == NGHTTP2_HCAT_RESPONSE) {
      s->Fields.clear();
      s->Status = -1;
    }
    return 0;
  }
  static int Header(nghttp2_session*, const nghttp2_frame* Frame, const uint8_t* Name, size_t NameLength,
                    const uint8_t* Value, size_t ValueLength, uint8_t, void* User) {
    TH2Stream* s = Self(User)->StreamOf(Frame->hd.stream_id);
    if (!s) return 0;
    s->HeadBytes += NameLength + ValueLength + 32;
    s->LastHeard = clock::now();
    if (s->HeadBytes > kMaxHeadBytes) {
      // The stream is reset; the connection and the others go on.
      s->HeadTooLarge = true;
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    if (Frame->hd.type != NGHTTP2_HEADERS || Frame->headers.cat != NGHTTP2_HCAT_RESPONSE) return 0;
    std::string name(reinterpret_cast<const char*>(Name), NameLength);
    std::string value(reinterpret_cast<const char*>(Value), ValueLength);
    if (name == ":status") {
      // nghttp2 lets only one, of three digits, through; read without a
      // throw all the same, inside a C callback.
      int32_t status = 0;
      for (char c : value) status = c >= '0' && c <= '9' && status < 1000 ? status * 10 + (c - '0') : 1000;
      s->Status = value.size() == 3 && status < 1000 ? status : -1;
    } else if (!name.starts_with(':')) {
      s->Fields.emplace_back(std::move(name), std::move(value));
    }
    return 0;
  }
  static int FrameReceived(nghttp2_session*, const nghttp2_frame* Frame, void* User) {
    TH2Connection* c = Self(User);
    if (Frame->hd.type == NGHTTP2_GOAWAY) {
      c->gone_away_ = true;
      c->usable_ = false;
      return 0;
    }
    TH2Stream* s = c->StreamOf(Frame->hd.stream_id);
    if (!s || Frame->hd.type != NGHTTP2_HEADERS || Frame->headers.cat != NGHTTP2_HCAT_RESPONSE) return 0;
    // No usable status: the stream is reset, the others go on.
    if (s->Status < 100) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    if (s->Status >= 200) {
      s->HeadDone = true;
      c->Touch(*s);
    }
    return 0;
  }
  static int DataChunk(nghttp2_session* Session, uint8_t, int32_t StreamId, const uint8_t* Data,
                       size_t Length, void* User) {
    TH2Connection* c = Self(User);
    TH2Stream* s = c->StreamOf(StreamId);
    if (!s) {
      // Nobody reads it: its window is given back at once.
      (void)nghttp2_session_consume(Session, StreamId, Length);
      return 0;
    }
    s->Data.append(reinterpret_cast<const char*>(Data), Length);
    s->LastHeard = clock::now();
    c->Touch(*s);
    return 0;
  }
  static int StreamClosed(nghttp2_session*, int32_t StreamId, uint32_t ErrorCode, void* User) {
    TH2Connection* c = Self(User);
    TH2Stream* s = c->StreamOf(StreamId);
    if (!s) return 0;
    c->Touch(*s);
    s->Closed = true;
    s->ErrorCode = ErrorCode;
    // RFC 9113 section 8.7: a refused stream, or one the GOAWAY puts past
    // the last stream id (nghttp2 closes those as refused), was not
    // processed and may go again elsewhere.
    s->Refused = s->Started && ErrorCode == NGHTTP2_REFUSED_STREAM && !s->HeadDone;
    if (!s->Started || s->Refused) s->Unprocessed = true;
    return 0;
  }
  static int FrameSent(nghttp2_session*, const nghttp2_frame* Frame, void* User) {
    if (Frame->hd.type != NGHTTP2_HEADERS) return 0;
    if (TH2Stream* s = Self(User)->StreamOf(Frame->hd.stream_id)) {
      s->Started = true;
      s->LastHeard = clock::now();
    }
    return 0;
  }
  static int FrameNotSent(nghttp2_session*, const nghttp2_frame* Frame, int, void* User) {
    if (Frame->hd.type != NGHTTP2_HEADERS) return 0;
    if (TH2Stream* s = Self(User)->StreamOf(Frame->hd.stream_id)) {
      s->Closed = true;
      s->Unprocessed = true;
      Self(User)->Touch(*s);
    }
    return 0;
  }
};

TH2Connection::TH2Connection(std::unique_ptr<TSocketClient> Socket) : socket_(std::move(Socket)) {
  socket_->OnConnect = nullptr;
  socket_->OnError = [this](TBaseSocket*, int32_t& Code) {
    if (Code != EAGAIN && Code != EWOULDBLOCK && io_error_ == 0) io_error_ = Code;
  };
  // Every wait is the connection's own poll: a read never blocks, and the
  // bounds of the fetch that made it are no longer the connection's.
  socket_->SetReceiveTimeoutMs(0);
  socket_->SetDeadline(std::nullopt);
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, Callbacks::BeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, Callbacks::Header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Callbacks::FrameReceived);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Callbacks::DataChunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Callbacks::StreamClosed);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, Callbacks::FrameSent);
  nghttp2_session_callbacks_set_on_frame_not_send_callback(callbacks, Callbacks::FrameNotSent);
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  // The window opens again as each owner takes its bytes, not as they
  // arrive: what waits in memory is bounded by the windows.
  nghttp2_option_set_no_auto_window_update(option, 1);
  nghttp2_session_client_new2(&session_, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (session_)
    max_streams_ = nghttp2_session_get_remote_settings(session_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TH2Connection::~TH2Connection() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    Wake();
  }
  if (driver_.joinable()) driver_.join();
  if (session_) nghttp2_session_del(session_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  socket_->OnError = nullptr;
  socket_->Deactivate();
}

bool TH2Connection::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!session_ || wake_fd_ < 0) {
    Fail(ENOMEM);
    return false;
  }
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<uint32_t>(kStreamWindow)},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<uint32_t>(kMaxHeadBytes)},
  };
  if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0 ||
      nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow) != 0) {
    Fail(EPROTO);
    return false;
  }
  // The preface goes out here, before the thread runs: a connection that
  // cannot take it is known at once.
  std::string out;
  if (!Gather(out)) return false;
  if (socket_->Send(out.data(), static_cast<int32_t>(out.size())) != static_cast<int32_t>(out.size())) {
    Fail(io_error_ != 0 ? io_error_ : EPIPE);
    return false;
  }
  try {
    driver_ = std::thread([this] { Drive(); });
  } catch (...) {
    Fail(EAGAIN);
    return false;
  }
  return true;
}

TH2Stream* TH2Connection::StreamOf(int32_t Id) {
  auto it = streams_.find(Id);
  return it == streams_.end() ? nullptr : it->second;
}

int32_t TH2Connection::SocketError() {
  std::lock_guard<std::mutex> lock(mu_);
  return socket_error_;
}

bool TH2Connection::Submit(const TH2Fields& Head, TH2Stream& Stream) {
  std::lock_guard<std::mutex> lock(mu_);
  if (dead_ || gone_away_) return false;
  std::vector<nghttp2_nv> nv;
  nv.reserve(Head.size());
  for (const auto& [name, value] : Head)
    nv.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                  reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                  NGHTTP2_NV_FLAG_NONE});
  const int32_t id = nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(), nullptr, nullptr);
  if (id < 0) return false;
  Stream.Id = id;
  Stream.LastHeard = clock::now();
  streams_[id] = &Stream;
  ++submitted_;
  Wake();
  return true;
}

void TH2Connection::Wake() {
  if (wake_pending_ || wake_fd_ < 0) return;
  wake_pending_ = true;
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void TH2Connection::Touch(TH2Stream& Stream) {
  if (Stream.Touched) return;
  Stream.Touched = true;
  touched_.push_back(&Stream);
}

void TH2Connection::Tell() {
  for (TH2Stream* s : touched_) {
    s->Touched = false;
    if (!s->Waiting) continue;
    s->Waiting = false;
    telling_.push_back(s->Wake);
  }
  touched_.clear();
}

void TH2Connection::Notify() {
  for (const auto& wake : telling_) {
    {
      const std::lock_guard<std::mutex> lock(wake->Mu);
      wake->News = true;
    }
    wake->Changed.notify_one();
  }
  telling_.clear();
}

bool TH2Connection::Gather(std::string& Out) {
  Out.clear();
  while (!dead_) {
    const uint8_t* data = nullptr;
    const ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) Fail(EPROTO);
    if (n <= 0) break;
    Out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  }
  // Sending may have closed streams (a head that could not go).
  Tell();
  return !dead_;
}

size_t TH2Connection::ReadArrived(uint8_t* Buffer, size_t Size, bool& Closed, int32_t& Error) {
  size_t got = 0;
  while (got < Size) {
    const int32_t n = socket_->Receive(Buffer + got, static_cast<int32_t>(Size - got), MSG_DONTWAIT);
    if (n == 0) {
      Closed = true;
      break;
    }
    if (n < 0) {
      Error = io_error_;
      break;
    }
    got += static_cast<size_t>(n);
  }
  return got;
}

void TH2Connection::Fail(int32_t Error) {
  if (dead_) return;
  dead_ = true;
  usable_ = false;
  if (socket_error_ == 0) socket_error_ = Error;
  for (auto& [id, s] : streams_) {
    if (!s->Closed) {
      s->Closed = true;
      s->Lost = true;
      if (!s->Started) s->Unprocessed = true;
    }
    Touch(*s);
  }
  Tell();
}

void TH2Connection::Drive() {
  std::vector<uint8_t> in(kReadBytes);
  std::string out;
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_ && !dead_) {
    wake_pending_ = false;
    if (!Gather(out)) break;
    if (!out.empty()) {
      lock.unlock();
      Notify();
      const bool sent =
          socket_->Send(out.data(), static_cast<int32_t>(out.size())) == static_cast<int32_t>(out.size());
      lock.lock();
      if (!sent) {
        Fail(io_error_ != 0 ? io_error_ : EPIPE);
        break;
      }
    }
    // Gone away and every stream ended: nothing more will come.
    if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) {
      Fail(0);
      break;
    }
    lock.unlock();
    Notify();
    bool closed = false;
    int32_t error = 0;
    size_t got = ReadArrived(in.data(), in.size(), closed, error);
    if (got == 0 && !closed && error == 0) {
      pollfd p[2] = {{socket_->FSocketHandle, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      (void)::poll(p, 2, -1);
      if ((p[1].revents & POLLIN) != 0) {
        uint64_t count = 0;
        (void)!::read(wake_fd_, &count, sizeof count);
      }
      if (p[0].revents != 0) got = ReadArrived(in.data(), in.size(), closed, error);
    }
    lock.lock();
    if (got > 0) {
      if (nghttp2_session_mem_recv(session_, in.data(), got) < 0) {
        Fail(EPROTO);
        break;
      }
      max_streams_ = nghttp2_session_get_remote_settings(session_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
      Tell();
    }
    if (closed) Fail(ECONNRESET);
    if (error != 0) Fail(error);
  }
  lock.unlock();
  Notify();
}

TH2Connection::TEvent TH2Connection::Next(TH2Stream& Stream, std::string& Data, clock::time_point Until,
                                          int32_t SilenceMs) {
  // What came with the head is answered without the lock.
  if (!Stream.Taken.empty()) {
    Data.swap(Stream.Taken);
    Stream.Taken.clear();
    return TEvent::Data;
  }
  if (Stream.TakenEnd) return TEvent::End;
  for (;;) {
    clock::time_point wait_until;
    {
      const std::lock_guard<std::mutex> lock(mu_);
      Stream.Waiting = false;
      if (Stream.HeadDone && !Stream.HeadTold) {
        Stream.HeadTold = true;
        Stream.Taken.swap(Stream.Data);
        Stream.Data.clear();
        Stream.TakenEnd = Stream.Closed;
        return TEvent::Head;
      }
      if (!Stream.Data.empty()) {
        Data.swap(Stream.Data);
        Stream.Data.clear();
        Stream.TakenEnd = Stream.Closed;
        return TEvent::Data;
      }
      if (Stream.Closed) return TEvent::End;
      const clock::time_point now = clock::now();
      if (now >= Until || (SilenceMs > 0 && Stream.Started &&
                           now - Stream.LastHeard >= std::chrono::milliseconds(SilenceMs))) {
        (void)nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, Stream.Id, NGHTTP2_CANCEL);
        streams_.erase(Stream.Id);
        Stream.Closed = true;
        Wake();
        return TEvent::TimedOut;
      }
      // Waiting, the owner holds back no window.
      Acknowledge(Stream);
      Stream.Waiting = true;
      wait_until = std::min(Until, now + std::chrono::milliseconds(kSliceMs));
    }
    TH2Stream::TWake& wake = *Stream.Wake;
    std::unique_lock<std::mutex> lock(wake.Mu);
    wake.Changed.wait_until(lock, wait_until, [&] { return wake.News; });
    wake.News = false;
  }
}

void TH2Connection::Acknowledge(TH2Stream& Stream) {
  if (Stream.Unacked == 0 || dead_) return;
  (void)nghttp2_session_consume(session_, Stream.Id, Stream.Unacked);
  Stream.Unacked = 0;
  // A WINDOW_UPDATE is due only once half a window is taken.
  if (nghttp2_session_want_write(session_) != 0) Wake();
}

void TH2Connection::Consumed(TH2Stream& Stream, size_t Count) {
  Stream.Unacked += Count;
  if (Stream.Unacked < kAckBytes) return;
  const std::lock_guard<std::mutex> lock(mu_);
  Acknowledge(Stream);
}

void TH2Connection::Leave(TH2Stream& Stream) {
  const std::lock_guard<std::mutex> lock(mu_);
  Stream.Waiting = false;
  if (streams_.erase(Stream.Id) == 0 && Stream.Id < 0) return;
  --submitted_;
  if (!Stream.Closed && !dead_) {
    (void)nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, Stream.Id, NGHTTP2_CANCEL);
    Wake();
  }
  Acknowledge(Stream);
  // Bytes come and not taken give their window back.
  const size_t untaken = Stream.Data.size() + Stream.Taken.size();
  if (untaken != 0 && !dead_) {
    (void)nghttp2_session_consume_connection(session_, untaken);
    if (nghttp2_session_want_write(session_) != 0) Wake();
  }
  Stream.Data.clear();
  Stream.Taken.clear();
  // Left with news not told: nothing may point at it now.
  if (Stream.Touched) std::erase(touched_, &Stream);
}

}  // namespace pixreel

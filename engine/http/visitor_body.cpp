// The body reader of a visitor: the sink's start, the reads within the
// body's length (over HTTP/1.1 or from an HTTP/2 stream), and the end of
// its decoding.
#include "engine/http/visitor.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>

#include "engine/http/body_pipe.h"
#include "engine/http/chunked_end.h"
#include "engine/http/memory_body.h"
#include "engine/http/status_codes.h"
#include "engine/http/wire.h"

namespace pixreel {

namespace {

constexpr size_t kReadSize = 4096;
// With a sink nothing is kept, so a read may take what the socket has read
// ahead in one go: the cost per byte of a large body stays low.
constexpr size_t kSinkReadSize = size_t{64} * 1024;

}  // namespace

IBodySink& TVisitor::OpenBody(TMemoryBody& Memory, bool HeadUsable, TBodyFacts& Facts) {
  FRawBody->Clear();
  FBody->Clear();
  FRawBody->SetPosition(0);
  raw_dropped_ = false;
  IBodySink& sink = FBodySink ? *FBodySink : Memory;
  StartBody(sink, HeadUsable, Facts);
  // A body the sink will not hold is refused by its length, unread.
  if (Facts.Read && !HasNoBody(FMethod, FStatusCode) && FContentLength > 0 && !sink.Announced(FContentLength))
    RefuseWrite(Facts);
  DoProgress(0);
  return sink;
}

void TVisitor::StartBody(IBodySink& Sink, bool HeadUsable, TBodyFacts& Facts) {
  // The sink starts afresh with every exchange, also one that reads no
  // body, so that it never holds an earlier response's body; but a 206 to
  // the Range asked for continues it, and a 416 (the range starts at its
  // end: nothing more to send) leaves it as it is. A 206 that is not the
  // part asked for (another start, another total, no Content-Range) is
  // neither joined nor kept: its body is not read and the sink stays.
  if (FBodySink && FRangeFrom >= 0 && HeadUsable) {
    // A server that ignores If-Range may still name the tag of what it
    // sends (RFC 9110 section 13.1.5).
    const bool other_tag = FIfRange.starts_with('"') && !FResponse.ETag.empty() && FResponse.ETag != FIfRange;
    if (FResponse.Partial() && (FResponse.RangeStart != FRangeFrom ||
                                (FRangeTotal >= 0 && FResponse.RangeTotal != FRangeTotal) || other_tag)) {
      Facts.Read = false;
      Facts.RangeRefused = true;
      FHasError = true;
      LogFailure(" ] Content-Range Error.");
      return;
    }
    if (FResponse.Partial()) {
      if (Sink.Resume(FRangeFrom))
        FBodyOffset = FRangeFrom;
      else
        RefuseWrite(Facts);
      return;
    }
    if (FResponse.RangeNotSatisfiable()) {
      Facts.Read = false;
      return;
    }
  }
  if (!Sink.Begin()) RefuseWrite(Facts);
}

void TVisitor::RefuseWrite(TBodyFacts& Facts) {
  Facts.Read = false;
  Facts.WriteFailed = true;
  FHasError = true;
  LogFailure(" ] Writing Error.");
}

// What one read of a body holds from read to read.
struct TVisitor::TBodyRead {
  TBodyRead(bool Chunked, bool Gzip, TMemoryBody* Kept)
      : chunked(Chunked), gzip(Gzip), memory(Kept), buffer_size(Kept ? kReadSize : kSinkReadSize) {}
  const bool chunked;
  const bool gzip;
  TMemoryBody* const memory;  // null: the body goes to the owner's sink, decoded on the way
  const size_t buffer_size;
  std::unique_ptr<uint8_t[]> buffer;
  // A body that needs no decoding goes to the sink as it was received, so
  // it may be received into the sink's room; not over TLS, whose reads
  // the sink's writes do not hold up.
  IBodySink* straight = nullptr;
  uint8_t* into = nullptr;  // where the last read put its bytes
  std::unique_ptr<TBodyPipe> pipe;
  // On a connection kept open, a chunked body's end, which no close marks.
  std::optional<TChunkedEnd> chunk_end;
  bool past_end = false;     // bytes came past that end: they belong to no response
  bool nothing_due = false;  // no body follows this head
};

void TVisitor::ReadBody(IBodySink& Sink, TMemoryBody* Memory, TBodyFacts& Facts) {
  TBodyRead read(FResponse.Chunked, FResponse.Gzip, Memory);
  if (!OpenBodyRead(read, Sink, Facts)) return;
  if (!Memory && !read.chunked && !read.gzip && !FSecure) read.straight = &Sink;
  // On a connection that stays open the body ends where its head says, not
  // at the close: nothing is read past it.
  if (FKeepAlive && read.chunked) read.chunk_end.emplace();
  // A body that is not chunked is judged by its length alone (EndExchange):
  // a connection that fails in a body without a length ends it as a close
  // would, the failure logged and the bytes dropped all the same.
  const bool error_before = FHasError;
  read.nothing_due = HasNoBody(FMethod, FStatusCode) || (FKeepAlive && !read.chunked && FContentLength == 0);
  TBodyStep step = read.nothing_due ? TBodyStep::Ended : TBodyStep::More;
  while (step == TBodyStep::More) step = ReadBodyPiece(read, Facts);
  if (step == TBodyStep::Cut) return;
  if (!read.chunked) FHasError = error_before;
  if (FKeepAlive) body_ended_ = BodyEndedAsItsHeadSays(read);
  FinishBody(read, Facts);
}

bool TVisitor::OpenBodyRead(TBodyRead& Read, IBodySink& Sink, TBodyFacts& Facts) {
  try {
    Read.buffer.reset(new uint8_t[Read.buffer_size]);
    Read.pipe = std::make_unique<TBodyPipe>(Sink, Read.chunked && !Read.memory, Read.gzip && !Read.memory);
  } catch (...) {
    LogFailure(" ] Reading Error.");
    FHasError = true;
    Facts.SocketError = true;
    return false;
  }
  return true;
}

TVisitor::TBodyStep TVisitor::ReadBodyPiece(TBodyRead& Read, TBodyFacts& Facts) {
  int32_t n;
  try {
    if (!FClient->WaitReadable(kWaitMs)) return TBodyStep::Ended;
    int32_t want = ReadSizeNow(Read);
    Read.into = Read.buffer.get();
    if (Read.straight) {
      if (const std::span<uint8_t> room = Read.straight->Room(static_cast<size_t>(want)); !room.empty()) {
        Read.into = room.data();
        want = static_cast<int32_t>(std::min(static_cast<size_t>(want), room.size()));
      }
    }
    n = FClient->Receive(Read.into, want, 0);
    if (n > 0) n = WithinChunkedEnd(Read, n);
    if (n > 0 && !TakeBodyBytes(Read, n)) {
      CutBody(*Read.pipe, Facts);
      return TBodyStep::Cut;
    }
  } catch (...) {
    LogFailure(" ] Reading Error.");
    FHasError = true;
    Facts.SocketError = true;
    return TBodyStep::Ended;
  }
  if (!Read.chunked && FContentLength > 0 && FResponse.BodyBytes >= FContentLength) return TBodyStep::Ended;
  if (Read.chunk_end && Read.chunk_end->Ended()) return TBodyStep::Ended;
  return n < 1 ? TBodyStep::Ended : TBodyStep::More;
}

int32_t TVisitor::ReadSizeNow(const TBodyRead& Read) const {
  // The body is the announced length and no more: a read never takes
  // bytes past it, which belong to no response.
  auto want = static_cast<int32_t>(Read.buffer_size);
  if (!Read.chunked && FContentLength > 0 && FContentLength - FResponse.BodyBytes < want)
    want = static_cast<int32_t>(FContentLength - FResponse.BodyBytes);
  if (FRateLimit) want = FRateLimit->ReadSize(want);
  return want;
}

int32_t TVisitor::WithinChunkedEnd(TBodyRead& Read, int32_t Count) {
  if (!Read.chunk_end || Read.chunk_end->Failed()) return Count;
  const auto used = static_cast<int32_t>(Read.chunk_end->Take(Read.into, static_cast<size_t>(Count)));
  // A framing it cannot follow is read as without a connection kept.
  if (Read.chunk_end->Failed()) {
    Read.chunk_end.reset();
    return Count;
  }
  if (used < Count) Read.past_end = true;
  return used;
}

bool TVisitor::TakeBodyBytes(TBodyRead& Read, int32_t Count) {
  FResponse.BodyBytes += Count;
  const bool kept = Read.pipe->Feed(Read.into, static_cast<size_t>(Count));
  DoProgress(FResponse.BodyBytes);
  if (!kept) return false;
  // After the bytes have gone on: the wait holds back the next read.
  if (FRateLimit) FRateLimit->Took(Count);
  return true;
}

bool TVisitor::BodyEndedAsItsHeadSays(const TBodyRead& Read) const {
  if (Read.past_end) return false;
  if (Read.nothing_due) return true;
  if (Read.chunk_end) return Read.chunk_end->Ended();
  return !Read.chunked && FContentLength > 0 && FResponse.BodyBytes == FContentLength;
}

void TVisitor::FinishBody(TBodyRead& Read, TBodyFacts& Facts) {
  bool damaged;
  try {
    damaged = Read.pipe->Finish();
    if (Read.memory) damaged = Read.memory->Decode(Read.chunked, Read.gzip) || damaged;
  } catch (...) {
    damaged = true;
  }
  if (Read.pipe->WriteFailed()) return RefuseWrite(Facts);
  // A small body is inflated only now, when its input ends: past the bound
  // it is the bomb it is, not a damaged body.
  if (Read.pipe->InflatedTooFar()) return CutBody(*Read.pipe, Facts);
  // A socket failure drops the raw body: what is left to decode is none,
  // which is no damage.
  if (FResponse.BodyBytes == 0 || raw_dropped_) damaged = false;
  if (damaged) {
    LogFailure(" ] Decoding Error.");
    FHasError = true;
    Facts.Damaged = true;
  }
}

// The body of an HTTP/2 stream, as ReadBody reads one over HTTP/1.1.
void TVisitor::ReadH2Body(TH2Connection& Connection, TH2Stream& Stream,
                          std::chrono::steady_clock::time_point Until, TBodyFacts& Facts) {
  TMemoryBody memory(*FRawBody, *FBody);
  IBodySink& sink = OpenBody(memory, true, Facts);
  // HTTP/2 frames the body itself: never chunked.
  TBodyRead read(false, FResponse.Gzip, FBodySink ? nullptr : &memory);
  if (Facts.Read && !OpenBodyRead(read, sink, Facts)) Facts.Read = false;
  const bool nothing_due = HasNoBody(FMethod, FStatusCode);
  std::string data;
  TH2Connection::TEvent event = TH2Connection::TEvent::Head;
  bool cut = false;
  while (Facts.Read && !cut) {
    event = Connection.Next(Stream, data, Until, FReceiveTimeoutMs);
    if (event != TH2Connection::TEvent::Data) break;
    // As HTTP/1.1 reads: under a rate limit a piece of at most an eighth of
    // a second's bytes at a time, the window given back as each is taken.
    for (size_t at = 0; at < data.size();) {
      size_t n = data.size() - at;
      if (FRateLimit && !nothing_due && !cut)
        n = static_cast<size_t>(FRateLimit->ReadSize(static_cast<int32_t>(std::min<size_t>(n, INT32_MAX))));
      if (!nothing_due && !cut) {
        FResponse.BodyBytes += static_cast<int64_t>(n);
        const bool kept = read.pipe->Feed(reinterpret_cast<const uint8_t*>(data.data() + at), n);
        DoProgress(FResponse.BodyBytes);
        if (!kept) {
          CutBody(*read.pipe, Facts);
          cut = true;
        } else if (FRateLimit) {
          FRateLimit->Took(static_cast<int64_t>(n));
        }
      }
      Connection.Consumed(Stream, n);
      at += n;
    }
    data.clear();
  }
  if (Facts.Read && !cut) {
    if (event != TH2Connection::TEvent::End || Stream.ErrorCode != 0 || Stream.Lost)
      EndH2Stream(Connection, Stream, event, Facts);
    FinishBody(read, Facts);
  }
  sink.End();
}

void TVisitor::CutBody(const TBodyPipe& Pipe, TBodyFacts& Facts) {
  // The sink has what it wanted: the rest goes unread, and nothing failed.
  if (Pipe.Sated()) {
    Facts.Read = false;
    return;
  }
  if (!Pipe.InflatedTooFar()) return RefuseWrite(Facts);
  // Cut on purpose: no length error for the rest not read.
  LogFailure(" ] Decoding Error.");
  FHasError = true;
  Facts.InflatedTooFar = true;
}

}  // namespace pixreel

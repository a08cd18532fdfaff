#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace pixreel {

// Where a visitor with a sink puts a response body instead of keeping it in
// memory: the decoded body (chunked coding and gzip undone), in order, as it
// arrives. Called on the thread that runs the fetch.
class IBodySink {
 public:
  virtual ~IBodySink() = default;
  // A new response body begins: what an earlier exchange wrote is dropped
  // (a fetch-again starts its body afresh). Called once per exchange, once
  // its head is read, also when no body follows. False: the sink cannot
  // take a body; the exchange reads none, sets FHasError and logs
  // " ] Writing Error.".
  virtual bool Begin() = 0;
  // In place of Begin: the response continues the earlier body from byte
  // Offset on (a 206 to a Range request); what the sink holds past Offset
  // is dropped and the bytes that follow are appended. False: the sink
  // cannot, which the exchange takes as a Begin that refused.
  virtual bool Resume(int64_t Offset) {
    (void)Offset;
    return false;
  }
  // After Begin or Resume, before any Write: the body's length as its head
  // announces it (Content-Length, > 0, bytes as sent), when the body is
  // read and a body is due. False: the sink will not take so many bytes;
  // the exchange reads none of them, sets FHasError and logs
  // " ] Writing Error.".
  virtual bool Announced(int64_t Length) {
    (void)Length;
    return true;
  }
  // The next decoded bytes, Size > 0. False: they could not be kept (a full
  // disk, say); the exchange stops reading, sets FHasError and logs
  // " ] Writing Error." (and no Decoding or Content-Length Error for the
  // body it cut short). Not for throwing: an exception is reported as a
  // reading or a decoding error.
  virtual bool Write(const uint8_t* Data, size_t Size) = 0;
  // Room for at least Want of the next bytes of a body that needs no
  // decoding, on a connection without TLS (where decryption, not the disk,
  // bounds the reads), to receive them into, or empty: the exchange
  // receives into a buffer of its own. Bytes received there are then given to Write at that
  // address, which may take them without a copy. Valid until the next call.
  virtual std::span<uint8_t> Room(size_t Want) {
    (void)Want;
    return {};
  }
  // After a Write that returned false: true when that was no failure but
  // the end the sink wanted (it took the bytes it wants of the body, a
  // part of a longer one). The exchange stops reading as for a refused
  // write, without FHasError or a line in the log: the body ends Short,
  // its rest unread, and the connection is not kept.
  virtual bool Sated() const { return false; }
  // The exchange is done with the body: called once per exchange, once its
  // connection is closed (after the last Write, also when none came or the
  // body was cut), unless an exception left the exchange. A sink may put
  // out here what it still holds, on the thread that ran the fetch rather
  // than on its owner's.
  virtual void End() {}
};

}  // namespace pixreel

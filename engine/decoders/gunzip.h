#pragma once
#include "base/byte_buffer.h"

namespace pixreel {

// How Gunzip ended.
enum class TGunzipOutcome {
  StreamEnd,       // the first stream ended; anything after it is ignored
  InputEnded,      // input ran out first (a cut stream, or an empty body)
  BadData,         // inflate failed: not gzip or zlib, corrupt data or check value
  NeedDictionary,  // a zlib stream with a preset dictionary, which is never known
  InitFailed,      // inflateInit2 failed
  EndFailed,       // inflateEnd failed
  OutOfMemory,     // body could not grow
};

// Replaces a gzip or zlib body (detected from its header) by its inflated
// content. True for StreamEnd and InputEnded, with body holding what was
// inflated; on a failure body holds the output of the calls before the
// failing one. A std::bad_alloc before inflating starts propagates with body
// unchanged.
bool Gunzip(TByteBuffer& body);
bool Gunzip(TByteBuffer& body, TGunzipOutcome& outcome);

}  // namespace pixreel

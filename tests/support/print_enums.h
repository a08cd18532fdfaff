/*
 * Turns the values of five enums into text for test failure messages. Each PrintTo overload writes
 * the bare enumerator name and returns from inside its switch. A value that matches no case drops
 * out of the switch into Unnamed, which writes the type's name and the number instead.
 */
#pragma once
// Names for the result enums, so that a failed EXPECT_EQ shows "ShortChunk"
// and not "3". gtest finds PrintTo by argument-dependent lookup, so these
// live in the enums' namespace.

#include <ostream>

#include "app/run/batch_run.h"
#include "engine/decoders/body_text.h"
#include "engine/decoders/chunked_decoder.h"
#include "engine/decoders/gunzip.h"
#include "sockets/socket_client.h"

namespace pixreel {

namespace print_enums_detail {
// No default in the switches below: a new enumerator must get its name here
// (-Wswitch); a value outside the enum prints as a number.
inline void Unnamed(const char* type, int value, std::ostream* os) { *os << type << '(' << value << ')'; }
}  // namespace print_enums_detail

// Each case must return, not break: after a break the code would go on to Unnamed and add
// "TChunkedStop(n)" to the name already written.
inline void PrintTo(TChunkedStop v, std::ostream* os) {
  switch (v) {
    case TChunkedStop::EndChunk:
      *os << "EndChunk";
      return;
    case TChunkedStop::BadSizeLine:
      *os << "BadSizeLine";
      return;
    case TChunkedStop::EndOfInput:
      *os << "EndOfInput";
      return;
    case TChunkedStop::ShortChunk:
      *os << "ShortChunk";
      return;
    case TChunkedStop::NoInput:
      *os << "NoInput";
      return;
    case TChunkedStop::OutOfMemory:
      *os << "OutOfMemory";
      return;
    case TChunkedStop::OutputRefused:
      *os << "OutputRefused";
      return;
  }
  print_enums_detail::Unnamed("TChunkedStop", static_cast<int>(v), os);
}

// The type is not part of the output: OutOfMemory and OutputRefused print the same here as for
// TChunkedStop.
inline void PrintTo(TGunzipOutcome v, std::ostream* os) {
  switch (v) {
    case TGunzipOutcome::StreamEnd:
      *os << "StreamEnd";
      return;
    case TGunzipOutcome::InputEnded:
      *os << "InputEnded";
      return;
    case TGunzipOutcome::BadData:
      *os << "BadData";
      return;
    case TGunzipOutcome::NeedDictionary:
      *os << "NeedDictionary";
      return;
    case TGunzipOutcome::InitFailed:
      *os << "InitFailed";
      return;
    case TGunzipOutcome::EndFailed:
      *os << "EndFailed";
      return;
    case TGunzipOutcome::OutOfMemory:
      *os << "OutOfMemory";
      return;
    case TGunzipOutcome::OutputRefused:
      *os << "OutputRefused";
      return;
    case TGunzipOutcome::InflatesTooFar:
      *os << "InflatesTooFar";
      return;
  }
  print_enums_detail::Unnamed("TGunzipOutcome", static_cast<int>(v), os);
}

inline void PrintTo(TTextKind v, std::ostream* os) {
  switch (v) {
    case TTextKind::Ascii:
      *os << "Ascii";
      return;
    case TTextKind::Utf8:
      *os << "Utf8";
      return;
    case TTextKind::Other:
      *os << "Other";
      return;
  }
  // The cast is needed because a scoped enum does not convert to int by itself. A value of 99 with
  // no enumerator prints as "TTextKind(99)".
  print_enums_detail::Unnamed("TTextKind", static_cast<int>(v), os);
}

// For an enum nested in a class, argument-dependent lookup searches the namespace around that
// class, so this overload is found as well.
inline void PrintTo(TBatchRun::TEnd v, std::ostream* os) {
  switch (v) {
    case TBatchRun::TEnd::None:
      *os << "None";
      return;
    case TBatchRun::TEnd::Cancelled:
      *os << "Cancelled";
      return;
    case TBatchRun::TEnd::Completed:
      *os << "Completed";
      return;
    case TBatchRun::TEnd::SaveFailed:
      *os << "SaveFailed";
      return;
    case TBatchRun::TEnd::Failed:
      *os << "Failed";
      return;
  }
  print_enums_detail::Unnamed("TBatchRun::TEnd", static_cast<int>(v), os);
}

// These enumerators are used without the type's name in front, and their bm prefix is kept in the
// output.
inline void PrintTo(TServerSocketBlockMode v, std::ostream* os) {
  switch (v) {
    case bmBlocking:
      *os << "bmBlocking";
      return;
    case bmNonBlocking:
      *os << "bmNonBlocking";
      return;
    case bmThreadBlocking:
      *os << "bmThreadBlocking";
      return;
  }
  print_enums_detail::Unnamed("TServerSocketBlockMode", static_cast<int>(v), os);
}

}  // namespace pixreel

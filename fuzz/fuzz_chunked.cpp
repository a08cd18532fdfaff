// DecodeChunked over arbitrary bytes, checked against a plain decoder written
// over a string_view; then the same bytes fed to TChunkedStream in pieces of
// assorted sizes, checked against DecodeChunked.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/decoders/chunked_decoder.h"
#include "piece_sizes.h"

namespace {

using pixreel::TChunkedStop;

// Reads the hexadecimal size from a line without its CR LF. For " 1A ;x=1" the trims and the cut
// at the semicolon leave "1A", so size becomes 26.
bool ReferenceSize(std::string_view line, uint32_t& size) {
  while (!line.empty() && static_cast<unsigned char>(line.front()) <= 0x20) line.remove_prefix(1);
  while (!line.empty() && static_cast<unsigned char>(line.back()) <= 0x20) line.remove_suffix(1);
  // Whatever follows a NUL is ignored; without one, find gives npos and substr keeps the whole
  // line.
  line = line.substr(0, line.find('\0'));
  if (size_t semi = line.find(';'); semi != std::string_view::npos) {
    line = line.substr(0, semi);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  }
  if (line.empty()) return false;
  // from_chars takes any number of leading zeros and fails past 2^32 - 1.
  auto r = std::from_chars(line.data(), line.data() + line.size(), size, 16);
  // The whole remainder must be digits: "1G" parses as 1 but stops at the G, so it is refused.
  return r.ec == std::errc() && r.ptr == line.data() + line.size();
}

std::string Reference(std::string_view raw, bool& has_error, TChunkedStop& stop) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    if (pos >= raw.size()) {
      stop = TChunkedStop::EndOfInput;
      return out;
    }
    // The CR LF must lie wholly within these 4096 bytes, so a size line of more than 4094 bytes
    // counts as unreadable.
    std::string_view head = raw.substr(pos, 4096);
    size_t crlf = head.find("\r\n");
    uint32_t size = 0;
    bool readable = crlf != std::string_view::npos && ReferenceSize(head.substr(0, crlf), size);
    // A zero size ends the body at once; whatever follows it, trailers included, is not looked at.
    if (!readable || size == 0) {
      stop = readable ? TChunkedStop::EndChunk : TChunkedStop::BadSizeLine;
      return out;
    }
    pos += crlf + 2;
    size_t avail = pos < raw.size() ? raw.size() - pos : 0;
    // A chunk that promises more than is left still delivers the bytes there are, and sets
    // has_error below.
    size_t take = size < avail ? size : avail;
    out.append(raw.substr(pos, take));
    pos += take;
    if (take != size) has_error = true;
    // The two bytes after the data are skipped without checking that they are CR LF.
    pos += 2;
    // Fewer than two bytes left ends the input, so a lone byte is not tried as a size line. With
    // "3\r\nabc\r\n", pos goes 3, 6, 8 and stops there as EndOfInput. A short chunk puts pos past
    // the end and so ends here too.
    if (pos + 1 >= raw.size()) {
      stop = take != size ? TChunkedStop::ShortChunk : TChunkedStop::EndOfInput;
      return out;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pixreel::TByteBuffer raw, body;
  raw.Append(data, size);
  bool has_error = false;
  TChunkedStop stop;
  bool ok = pixreel::DecodeChunked(raw, body, has_error, stop);
  // Empty input is the one case where DecodeChunked must return false, so it is checked apart from
  // the reference.
  if (size == 0) {
    if (ok || stop != TChunkedStop::NoInput || !body.Empty()) std::abort();
    return 0;
  }
  bool ref_error = false;
  TChunkedStop ref_stop;
  std::string expected =
      Reference(std::string_view(reinterpret_cast<const char*>(data), size), ref_error, ref_stop);
  if (!ok || body.View() != expected || has_error != ref_error || stop != ref_stop) std::abort();
  if (has_error != (stop == TChunkedStop::ShortChunk)) std::abort();

  std::string streamed;
  pixreel::TChunkedStream stream([&streamed](const uint8_t* piece, size_t n) {
    if (n == 0) std::abort();
    streamed.append(reinterpret_cast<const char*>(piece), n);
    return true;
  });
  pixreel::fuzz::TPieceSizes sizes(data, size);
  for (size_t at = 0; at < size;) {
    size_t n = sizes.Next();
    if (n > size - at) n = size - at;
    // Feed must return true exactly while the stream has not stopped. The loop keeps feeding after
    // a stop, to test that case too.
    if (stream.Feed(data + at, n) == stream.Stopped()) std::abort();
    at += n;
  }
  stream.Finish();
  // Finish comes first, since only then can the stream know that the input ended. RawBytes must
  // count all bytes fed, including those after the stop.
  if (streamed != body.View() || stream.Stop() != stop || stream.RawBytes() != size) std::abort();
  return 0;
}

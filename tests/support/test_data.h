#pragma once
// Bodies for tests: noise, text, and their deflate forms.

#include <cstddef>
#include <string>

namespace pixreel::test {

// `n` bytes of a fixed pseudo-random sequence (every byte value, NUL and
// CR LF included); the same seed gives the same bytes.
std::string RandomBytes(size_t n, unsigned seed);
// `n` bytes that show a piece written twice, dropped or out of order.
std::string Pattern(size_t n);
// `n` bytes of numbered lines, "line 0 of the page\n" and so on: text
// that compresses well.
std::string Text(size_t n);

// `body` in chunks of `chunk` bytes (the last one shorter), with the
// closing zero chunk.
std::string Chunked(const std::string& body, size_t chunk);

inline constexpr int kGzipWindow = 31;  // 15-bit window + 16: gzip wrapper
inline constexpr int kZlibWindow = 15;
inline constexpr int kRawWindow = -15;  // no wrapper at all

// `data` deflated in one go, with zlib's windowBits (one of the above) and
// a preset dictionary when one is given. Throws on a zlib failure.
std::string Deflate(const std::string& data, int window_bits, const std::string& dictionary = "");
inline std::string Gzip(const std::string& data) { return Deflate(data, kGzipWindow); }

}  // namespace pixreel::test

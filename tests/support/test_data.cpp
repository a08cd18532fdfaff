/*
 * Builds repeatable bodies in memory and wraps them as chunks or deflate streams, keeping no state
 * between calls.
 */
#include "support/test_data.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

namespace pixreel::test {

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // The product alone repeats every 256 bytes; the quotient shifts it by one each 7919, so offset
  // 0 gives 0 but 7936 gives 1.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7919) & 0xff);
  return s;
}

std::string Chunked(const std::string& body, size_t chunk) {
  std::string out;
  // `chunk` must be above 0 or `at` never advances; 5 bytes by 2 give sizes 2, 2, 1, and an empty
  // body only the closing chunk.
  for (size_t at = 0; at < body.size(); at += chunk) {
    const std::string piece = body.substr(at, chunk);
    char line[20];
    std::snprintf(line, sizeof line, "%zx\r\n", piece.size());
    out += line + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string Text(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i) + " of the page\n";
  s.resize(n);
  return s;
}

std::string Deflate(const std::string& data, int window_bits, const std::string& dictionary) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // zlib refuses a dictionary for the gzip wrapper, so that pairing throws.
  if (!dictionary.empty() && deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dictionary.data()),
                                                  static_cast<uInt>(dictionary.size())) != Z_OK) {
    deflateEnd(&zs);
    throw std::runtime_error("deflateSetDictionary");
  }
  // deflateBound covers the worst case, so one Z_FINISH call can end the stream.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int r = deflate(&zs, Z_FINISH);
  // Freed before the check so that a throw leaks nothing; total_out stays readable.
  deflateEnd(&zs);
  if (r != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  return out;
}

}  // namespace pixreel::test

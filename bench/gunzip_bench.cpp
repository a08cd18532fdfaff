// Inflates a gzip file with the engine's Gunzip and prints the seconds taken.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "base/byte_buffer.h"
#include "engine/decoders/gunzip.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gunzip_bench FILE.gz\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), {});
  pixreel::TByteBuffer body;
  body.Write(data.data(), data.size());
  // The file is already in memory here, so the time covers the inflation without the disk read.
  auto t0 = std::chrono::steady_clock::now();
  bool ok = pixreel::Gunzip(body);
  auto t1 = std::chrono::steady_clock::now();
  // Printed after a failure too, with whatever size body then has; the exit status tells the cases
  // apart: 0 done, 1 failed, 2 no argument.
  std::printf("%.4f %lld\n", std::chrono::duration<double>(t1 - t0).count(),
              static_cast<long long>(body.Size()));
  return ok ? 0 : 1;
}

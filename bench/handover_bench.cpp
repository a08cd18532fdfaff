// Hand-over cost of the worker: N direct TVisitor::Get calls against N
// Get + WaitUntilIdle rounds through TVisitorThread, on the same URL.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/http/visitor.h"
#include "engine/worker/visitor_thread.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: handover_bench URL [N]\n");
    return 2;
  }
  const std::string url = argv[1];
  // atoi gives 0 for text that is no number; both loops are then skipped.
  const int n = argc > 2 ? std::atoi(argv[2]) : 1000;
  using clock = std::chrono::steady_clock;

  pixreel::TVisitor direct;
  auto t0 = clock::now();
  for (int i = 0; i < n; ++i) {
    direct.Reset();
    direct.Get(url);
    // An empty body ends the run with status 1 before any timing is printed.
    if (direct.FBody->Size() == 0) return 1;
  }
  auto t1 = clock::now();

  // Built before t2 is taken, so constructing the worker is not timed.
  pixreel::TVisitorThread worker;
  auto t2 = clock::now();
  for (int i = 0; i < n; ++i) {
    worker.Get(url);
    // The body is looked at only after this wait, which also keeps rounds from overlapping.
    worker.WaitUntilIdle();
    if (worker.FVisitor->FBody->Size() == 0) return 1;
  }
  auto t3 = clock::now();
  auto s = [](auto d) { return std::chrono::duration<double>(d).count(); };
  // With 1000 rounds, 1.0 direct against 1.2 worker means 0.2 ms per hand-over.
  std::printf("direct %.4f worker %.4f\n", s(t1 - t0), s(t3 - t2));
  return 0;
}

/*
 * Keeps one process-wide hook behind a mutex, and beside it an atomic quit flag that is only
 * stored and read here.
 */
#include "engine/worker/message_pump.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace pixreel {

namespace {
std::mutex g_mu;
std::shared_ptr<TPumpOneMessageHook> g_hook;
std::atomic<bool> g_terminate{false};
constexpr int kMaxRounds = 10000;
}  // namespace

void SetMessagePump(TPumpOneMessageHook Hook) {
  auto p = Hook ? std::make_shared<TPumpOneMessageHook>(std::move(Hook)) : nullptr;
  std::lock_guard<std::mutex> lock(g_mu);
  g_hook = std::move(p);
}

bool PumpOneMessage() {
  // The copy keeps the hook alive while it runs with g_mu released, so a hook may itself call
  // SetMessagePump without a deadlock.
  std::shared_ptr<TPumpOneMessageHook> hook;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    hook = g_hook;
  }
  return hook && (*hook)();
}

void PumpMessages() {
  for (int i = 0; i < kMaxRounds && PumpOneMessage(); ++i) {
  }
}

void NoteTerminateRequest() { g_terminate.store(true); }
bool TerminateRequested() { return g_terminate.load(); }
void ClearTerminateRequest() { g_terminate.store(false); }

}  // namespace pixreel

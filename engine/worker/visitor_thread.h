#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/http/visitor.h"
#include "engine/worker/wake_signal.h"

namespace pixreel {

class TVisitorThread;
using TWorkerTextEvent = std::function<void(TVisitorThread* Sender, const std::u16string& Text)>;

// Runs one fetch command at a time on its own visitor, on its own thread.
// The owner hands a URL over with Get, waits in WaitUntilIdle, then reads
// the results from FVisitor. The owner touches the visitor only while idle.
class TVisitorThread {
 public:
  TVisitorThread();
  // A running command finishes first, with its OnDone.
  ~TVisitorThread();
  TVisitorThread(const TVisitorThread&) = delete;
  TVisitorThread& operator=(const TVisitorThread&) = delete;

  // Ignored unless idle.
  void Get(const std::string& Url);
  // Returns once idle; pumps the caller's messages meanwhile.
  void WaitUntilIdle();
  bool Idle() const { return FIdle.load(std::memory_order_acquire); }

  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }

  uint8_t FMode = 0;  // 0 Get, 1 Post
  std::unique_ptr<TVisitor> FVisitor;
  std::atomic<bool> FIdle{true};
  TWorkerTextEvent OnLog;
  std::string FUrl;
  std::string FPostData;
  TWorkerTextEvent OnDone;
  TWorkerTextEvent OnRequest;
  TWakeSignal FWakeSignal;

 private:
  void Execute();
  void RunCommand();
  void BecomeIdle();
  void DoLog(const std::u16string& Text);
  void DoDone(const std::u16string& Text);
  void RelayLog(TRoot* Sender, const std::u16string& Text);
  void RelayRequest(TVisitor* Sender);

  std::atomic<bool> terminated_{false};
  std::mutex idle_mu_;
  std::condition_variable idle_cv_;
  std::thread thread_;  // started last, once everything above exists
};

}  // namespace pixreel

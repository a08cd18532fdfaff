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

// The command of FMode.
enum TWorkerMode : uint8_t { wmGet = 0, wmPost = 1 };

// Runs one fetch command at a time on its own visitor, on its own thread.
// The owner hands a URL over with Get, waits in WaitUntilIdle, then reads
// the results from FVisitor. The owner touches the visitor and the command
// fields only while idle: FIdle is stored with release semantics after a
// command and read with acquire semantics before the results.
class TVisitorThread {
 public:
  TVisitorThread();
  // A running command finishes first, with its OnDone: a fetch is never cut
  // short. Against a server that accepts and then stays silent that takes
  // about 115 s, since each wait of the exchange has its own bound (30 s
  // for readiness before the status line, 25 s for the receive inside it,
  // 30 s for the first header line, 30 s for the body), plus up to 30 s
  // for a TLS handshake.
  ~TVisitorThread();
  TVisitorThread(const TVisitorThread&) = delete;
  TVisitorThread& operator=(const TVisitorThread&) = delete;

  // Ignored unless idle.
  void Get(const std::string& Url);
  // Returns once idle; meanwhile pumps the caller's messages (the hook of
  // SetMessagePump) at least every 100 ms, and ends at once when the
  // command ends.
  void WaitUntilIdle();
  bool Idle() const { return FIdle.load(std::memory_order_acquire); }

  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }

  uint8_t FMode = wmGet;  // a TWorkerMode
  std::unique_ptr<TVisitor> FVisitor;
  std::atomic<bool> FIdle{true};
  std::string FUrl;       // the command's URL
  std::string FPostData;  // the command's POST data
  // Raised on the worker's thread: the visitor's log lines, the body text
  // after each command (only composed when subscribed), and the request
  // being sent. Exceptions are caught and dropped.
  TWorkerTextEvent OnLog;
  TWorkerTextEvent OnDone;
  TWorkerTextEvent OnRequest;
  TWakeSignal FWakeSignal;
  // Set after each command once idle, when given: an owner of several
  // workers sleeps on one signal until any of them is done. Set while idle.
  TWakeSignal* FIdleSignal = nullptr;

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

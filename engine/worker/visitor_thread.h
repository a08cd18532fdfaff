#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
// command and read with acquire semantics before the results. Commands
// queued behind the running one (Queue) run in their order without the
// owner in between: their results are those their Finish steps moved out.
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
  // A fetch with steps of its own on the worker's thread: Start before
  // it (the visitor's fields for it), Finish after it (what the owner
  // reads of it moved out, so that the visitor may go on). Either may be
  // empty. Done, when given, is stored true (release) once the command
  // has gone: the worker is then idle, or busy with the next one.
  using TStep = std::function<void(TVisitor& Visitor)>;
  struct TCommand {
    std::string Url;
    TStep Start;
    TStep Finish;
    std::atomic<bool>* Done = nullptr;
  };
  // Ignored unless idle.
  void Get(TCommand Command);
  // A command that follows the running one on its own, without the
  // owner: the worker takes it as soon as those before it are finished;
  // an idle worker starts it at once, as Get. False, and nothing queued,
  // when FQueueDepth are queued already.
  bool Queue(TCommand Command);
  // The queued commands taken back before they started: true when one
  // was. With Done given, only the command of that Done.
  bool Unqueue(const std::atomic<bool>* Done = nullptr);
  // A command waits behind the running one.
  bool HasQueued();
  // The commands waiting behind the running one.
  size_t Queued();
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
  // How many commands may wait behind the running one. Set while idle.
  size_t FQueueDepth = 1;

 private:
  void Execute();
  void RunCommand();
  // The queued command made the current one; false, the worker idle
  // then, when there is none.
  bool TakeQueued();
  void BecomeIdle();
  void DoLog(const std::u16string& Text);
  void DoDone(const std::u16string& Text);
  void RelayLog(TRoot* Sender, const std::u16string& Text);
  void RelayRequest(TVisitor* Sender);

  std::atomic<bool> terminated_{false};
  TCommand command_;                    // the running one's steps
  std::atomic<bool>* ended_ = nullptr;  // the Done of the one just run
  std::mutex queue_mu_;
  std::deque<TCommand> queued_;  // under queue_mu_, in their order
  std::mutex idle_mu_;
  std::condition_variable idle_cv_;
  std::thread thread_;  // started last, once everything above exists
};

}  // namespace pixreel

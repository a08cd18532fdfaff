#include "engine/worker/visitor_thread.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/codepage.h"
#include "engine/worker/message_pump.h"

namespace pixreel {

TVisitorThread::TVisitorThread() {
  FVisitor = std::make_unique<TVisitor>();
  FVisitor->OnLog = [this](TRoot* s, const std::u16string& t) { RelayLog(s, t); };
  FVisitor->OnRequestSent = [this](TVisitor* s) { RelayRequest(s); };
  FIdle.store(true, std::memory_order_release);
  thread_ = std::thread([this] { Execute(); });
}

TVisitorThread::~TVisitorThread() {
  Terminate();
  FWakeSignal.Set();
  if (thread_.joinable()) thread_.join();
  FVisitor.reset();
}

void TVisitorThread::Get(const std::string& Url) { Get(TCommand{Url, nullptr, nullptr}); }

void TVisitorThread::Get(TCommand Command) {
  if (!FIdle.load(std::memory_order_acquire)) return;
  FMode = wmGet;
  FUrl = std::move(Command.Url);
  command_ = {std::string(), std::move(Command.Start), std::move(Command.Finish), Command.Done};
  FIdle.store(false, std::memory_order_release);
  FWakeSignal.Set();
}

bool TVisitorThread::Queue(TCommand Command) {
  // Under the lock the worker takes before it goes idle: a command is
  // never queued behind one that has ended.
  const std::lock_guard<std::mutex> lock(queue_mu_);
  if (queued_.size() >= FQueueDepth) return false;
  if (FIdle.load(std::memory_order_acquire))
    Get(std::move(Command));
  else
    queued_.push_back(std::move(Command));
  return true;
}

bool TVisitorThread::Unqueue(const std::atomic<bool>* Done) {
  const std::lock_guard<std::mutex> lock(queue_mu_);
  if (!Done) {
    const bool any = !queued_.empty();
    queued_.clear();
    return any;
  }
  const auto it =
      std::find_if(queued_.begin(), queued_.end(), [Done](const TCommand& c) { return c.Done == Done; });
  if (it == queued_.end()) return false;
  queued_.erase(it);
  return true;
}

bool TVisitorThread::HasQueued() { return Queued() > 0; }

size_t TVisitorThread::Queued() {
  const std::lock_guard<std::mutex> lock(queue_mu_);
  return queued_.size();
}

bool TVisitorThread::TakeQueued() {
  const std::lock_guard<std::mutex> lock(queue_mu_);
  if (queued_.empty() || Terminated()) {
    queued_.clear();
    {
      std::lock_guard<std::mutex> idle_lock(idle_mu_);
      FIdle.store(true, std::memory_order_release);
    }
    return false;
  }
  FMode = wmGet;
  TCommand& next = queued_.front();
  FUrl = std::move(next.Url);
  command_ = {std::string(), std::move(next.Start), std::move(next.Finish), next.Done};
  queued_.pop_front();
  return true;
}

void TVisitorThread::WaitUntilIdle() {
  using namespace std::chrono_literals;
  if (FIdle.load(std::memory_order_acquire)) return;
  while (!FIdle.load(std::memory_order_acquire)) {
    PumpMessages();
    // Sleeps until the command ends, and wakes at once then: a batch of
    // small files must not be paced by the 100 ms that keep the window
    // served, nor cost CPU while it waits.
    std::unique_lock<std::mutex> lock(idle_mu_);
    idle_cv_.wait_for(lock, 100ms, [this] { return FIdle.load(std::memory_order_acquire); });
  }
}

void TVisitorThread::Execute() {
  FWakeSignal.Wait();
  while (!Terminated()) {
    RunCommand();
    // A command queued meanwhile goes at once; the owner still hears of
    // the one that ended, once the worker is idle or on the next.
    std::atomic<bool>* ended = std::exchange(ended_, nullptr);
    const bool next = TakeQueued();
    if (ended) ended->store(true, std::memory_order_release);
    BecomeIdle();
    if (next) continue;
    if (!Terminated()) FWakeSignal.Wait();
  }
}

void TVisitorThread::RunCommand() {
  if (FVisitor->FBusy) {
    DoLog(ToWide(CpText("程序正忙，请稍后再试...")));
    // The owner still hears of the command's end.
    try {
      if (command_.Finish) command_.Finish(*FVisitor);
    } catch (...) {
    }
    ended_ = command_.Done;
    command_ = TCommand();
    return;
  }
  // The visitor composes its log texts only for a listener: the relay goes
  // in while OnLog is set.
  if (static_cast<bool>(OnLog) != static_cast<bool>(FVisitor->OnLog))
    FVisitor->OnLog =
        OnLog ? TLogEvent([this](TRoot* s, const std::u16string& t) { RelayLog(s, t); }) : nullptr;
  try {
    if (command_.Start) command_.Start(*FVisitor);
    FVisitor->Reset();
    // The text Get and Post return is not used here: skip composing it.
    if (FMode == wmPost)
      FVisitor->FetchPost(FUrl, FPostData);
    else
      FVisitor->Fetch(FUrl);
  } catch (...) {
    // A hook's exception must not end the worker; the command still ends.
  }
  try {
    if (command_.Finish) command_.Finish(*FVisitor);
  } catch (...) {
  }
  ended_ = command_.Done;
  command_ = TCommand();
  // Composing the text of a large binary body costs more than the fetch:
  // only a subscriber gets it.
  if (!OnDone) return;
  std::u16string text;
  try {
    text = ToWide(FVisitor->BodyText());
  } catch (...) {
  }
  DoDone(text);
}

void TVisitorThread::BecomeIdle() {
  // FIdle is set by TakeQueued, under the queue's lock.
  idle_cv_.notify_all();
  if (FIdleSignal) FIdleSignal->Set();
}

void TVisitorThread::DoLog(const std::u16string& Text) {
  if (!OnLog) return;
  try {
    OnLog(this, Text);
  } catch (...) {
  }
}

void TVisitorThread::DoDone(const std::u16string& Text) {
  if (!OnDone) return;
  try {
    OnDone(this, Text);
  } catch (...) {
  }
}

void TVisitorThread::RelayLog(TRoot*, const std::u16string& Text) { DoLog(Text); }

void TVisitorThread::RelayRequest(TVisitor*) {
  if (!OnRequest) return;
  try {
    OnRequest(this, ToWide(FVisitor->RequestText()));
  } catch (...) {
  }
}

}  // namespace pixreel

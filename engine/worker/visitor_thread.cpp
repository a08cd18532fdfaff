#include "engine/worker/visitor_thread.h"

#include <chrono>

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

void TVisitorThread::Get(const std::string& Url) {
  if (!FIdle.load(std::memory_order_acquire)) return;
  FMode = wmGet;
  FUrl = Url;
  FIdle.store(false, std::memory_order_release);
  FWakeSignal.Set();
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
    BecomeIdle();
    if (!Terminated()) FWakeSignal.Wait();
  }
}

void TVisitorThread::RunCommand() {
  if (FVisitor->FBusy) {
    DoLog(ToWide(CpText("程序正忙，请稍后再试...")));
    return;
  }
  // The visitor composes its log texts only for a listener: the relay goes
  // in while OnLog is set.
  if (static_cast<bool>(OnLog) != static_cast<bool>(FVisitor->OnLog))
    FVisitor->OnLog =
        OnLog ? TLogEvent([this](TRoot* s, const std::u16string& t) { RelayLog(s, t); }) : nullptr;
  try {
    FVisitor->Reset();
    // The text Get and Post return is not used here: skip composing it.
    if (FMode == wmPost)
      FVisitor->FetchPost(FUrl, FPostData);
    else
      FVisitor->Fetch(FUrl);
  } catch (...) {
    // A hook's exception must not end the worker; the command still ends.
  }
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
  {
    std::lock_guard<std::mutex> lock(idle_mu_);
    FIdle.store(true, std::memory_order_release);
  }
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

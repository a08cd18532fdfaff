// A URL whose body comes in ranges over several connections (--split):
// whether its try may split, the ranges moved on, and what their end
// makes of the URL.
#include "app/run/url/url_fetch.h"

#include <algorithm>

#include "base/text.h"

namespace pixreel {

namespace {

// The user asked for a part of the body: it is not split into others.
bool AsksForRange(const std::vector<std::string>& Headers) {
  return std::any_of(Headers.begin(), Headers.end(), [](const std::string& line) {
    return line.size() > 6 && SameTextAscii(std::string_view(line).substr(0, 6), "range:");
  });
}

}  // namespace

std::unique_ptr<TSplitFetch> TUrlFetch::MaySplit(const std::vector<std::string>& Headers,
                                                 const TProxySettings& Proxy, TRangePlan Resumed) {
  const TRunOptions& options = Options();
  if (options.Split <= 1 || split_refused_ || AsksForRange(Headers)) return nullptr;
  const TUrlJob& job = job_;
  split_retries_shown_ = 0;
  return std::make_unique<TSplitFetch>(TSplitRequest{.Url = job.Hop,
                                                     .Host = job.Host,
                                                     .Referer = job.Referer,
                                                     .Headers = Headers,
                                                     .Proxy = Proxy,
                                                     .Number = job.Number,
                                                     .Worker = job.Worker,
                                                     .Resumed = std::move(Resumed)},
                                       TSplitRules{.Split = options.Split,
                                                   .MinSize = options.MinSplitSize,
                                                   .MaxSize = options.MaxFileSize,
                                                   .Retries = options.Retries,
                                                   .RetryMaxTime = options.RetryMaxTime},
                                       worker_->FIdleSignal);
}

bool TUrlFetch::StepSplit(ISplitLender& Lender) {
  const bool moved = split_->Step(Lender, schedule_.Halted());
  // A range tried again is a try of the URL, as the memo tells each.
  for (; split_retries_shown_ < split_->TriesAgain(); ++split_retries_shown_) Memo(" Retry...");
  if (job_.State != TUrlJob::TState::Splitting || !split_->Settled()) return moved;
  Move(SplitEnded());
  return true;
}

TUrlFetch::TTurn TUrlFetch::SplitEnded() {
  // Settled: no range's try is under way, so it may go.
  const std::unique_ptr<TSplitFetch> split = std::move(split_);
  TResponse& response = outcome_.Response;
  // Fetched in this run: what an earlier run's ranges held is not.
  job_.EarlierBytes = split->EarlierBytes();
  switch (split->End()) {
    case TSplitFetch::TEnd::Whole:
      // The first answer's head stands for the body the ranges made.
      sink_->TookInPlace(split->Length(), 0);
      outcome_.HasError = false;
      response.Body = TBodyEnd::Complete;
      response.BodyBytes = split->Length();
      response.Transport = TTransportFailure::None;
      response.SocketError = 0;
      return TTurn::Answered;
    case TSplitFetch::TEnd::OneConnection:
      // The first try read the body alone: judged as any try is.
      sink_->TookInPlace(split->FirstHeld(), 0);
      return Judge();
    case TSplitFetch::TEnd::FromStart:
      sink_->Discard();
      split_refused_ = true;
      return schedule_.Halted() ? TTurn::Halted : TTurn::FromStart;
    case TSplitFetch::TEnd::WriteFailed:
      sink_->TookInPlace(0, split->WriteError());
      return TTurn::SaveFailed;
    case TSplitFetch::TEnd::Incomplete:
      break;
  }
  // Bytes with a gap are no prefix of the body: nothing of them is kept.
  sink_->Discard();
  if (!schedule_.Stopped()) {
    TUrlFailure failure = UrlFailure(TUrlFailureKind::BodyShortOf);
    failure.Bytes = split->Held();
    failure.Of = split->Length();
    job_.Failure = GaveUp(failure, split->Retries());
  }
  return schedule_.Halted() ? TTurn::Halted : TTurn::Failed;
}

}  // namespace pixreel

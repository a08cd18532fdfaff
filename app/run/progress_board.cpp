/*
 * Gathers the workers' download figures under one mutex for the run to show. Update stores a
 * worker's figures and marks them fresh, TakeFresh hands them out once, and ShowAgain marks them
 * fresh anew. Reset must come first, as it sizes the table that Worker indexes unchecked.
 */
#include "app/run/progress_board.h"

namespace pixreel {

void TProgressBoard::Reset(int32_t Workers, TClock::time_point Now) {
  std::lock_guard<std::mutex> lock(mu_);
  workers_.assign(static_cast<size_t>(Workers), TWorker());
  bytes_ = 0;
  started_ = overall_shown_ = Now;
}

void TProgressBoard::Update(int32_t Worker, int64_t Received, int64_t Length) {
  std::lock_guard<std::mutex> lock(mu_);
  TWorker& w = workers_[static_cast<size_t>(Worker)];
  // Received is a running total per body, so only the growth is added; a smaller value means a new
  // body began. After 4096, 10240 adds 6144, and a following 3000 adds 3000.
  bytes_ += Received >= w.Figures.Received ? Received - w.Figures.Received : Received;
  w.Figures = {Received, Length};
  w.Fresh = true;
}

void TProgressBoard::Drop(int32_t Worker) {
  std::lock_guard<std::mutex> lock(mu_);
  // Zeroed figures make the next body count from its first byte; bytes_ keeps what was received.
  workers_[static_cast<size_t>(Worker)] = TWorker();
}

std::optional<TProgressBoard::TFigures> TProgressBoard::TakeFresh(int32_t Worker) {
  std::lock_guard<std::mutex> lock(mu_);
  TWorker& w = workers_[static_cast<size_t>(Worker)];
  if (!w.Fresh) return std::nullopt;
  w.Fresh = false;
  return w.Figures;
}

bool TProgressBoard::ShowAgain(int32_t Worker) {
  std::lock_guard<std::mutex> lock(mu_);
  TWorker& w = workers_[static_cast<size_t>(Worker)];
  // An announced length alone is worth showing, even before the first byte.
  const bool known = w.Figures.Received > 0 || w.Figures.Length >= 0;
  if (known) w.Fresh = true;
  return known;
}

void TProgressBoard::ForgetFresh() {
  std::lock_guard<std::mutex> lock(mu_);
  for (TWorker& w : workers_) w.Fresh = false;
}

int64_t TProgressBoard::Bytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bytes_;
}

double TProgressBoard::Seconds(TClock::time_point Now) const {
  return std::chrono::duration<double>(Now - started_).count();
}

bool TProgressBoard::OverallDue(TClock::time_point Now) {
  // A refused call leaves the mark alone, so the 200 ms run from the last accepted one, or from
  // Reset.
  if (Now - overall_shown_ < std::chrono::milliseconds(200)) return false;
  overall_shown_ = Now;
  return true;
}

}  // namespace pixreel

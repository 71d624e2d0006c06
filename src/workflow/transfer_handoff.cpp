#include "workflow/transfer_handoff.h"

#include <utility>

namespace kd {

bool ReplyPieces::put(std::string_view piece) {
  if (piece.empty()) return true;
  {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queued_ < QUEUED_BYTES || reader_stopped_; });
    if (reader_stopped_) return false;
    queue_.emplace_back(piece);
    queued_ += piece.size();
  }
  arrived_.notify_one();
  return true;
}

void ReplyPieces::end() {
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
  }
  arrived_.notify_one();
}

void ReplyPieces::stop_reading() {
  {
    const std::lock_guard lock(mutex_);
    reader_stopped_ = true;
  }
  room_.notify_one();
}

ReplyPieces::int_type ReplyPieces::underflow() {
  bool wake_writer = false;
  {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [this] { return !queue_.empty() || ended_; });
    if (queue_.empty()) return traits_type::eof();
    current_ = std::move(queue_.front());
    queue_.pop_front();
    const bool was_full = queued_ >= QUEUED_BYTES / 2;
    queued_ -= current_.size();
    // A full queue's writer sleeps until half of it has been read, and
    // then queues many pieces in a row: one wake-up for dozens of pieces.
    wake_writer = was_full && queued_ < QUEUED_BYTES / 2;
  }
  if (wake_writer) room_.notify_one();
  setg(current_.data(), current_.data(), current_.data() + current_.size());
  return traits_type::to_int_type(current_.front());
}

}  // namespace kd

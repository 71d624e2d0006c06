// The hand-off of a reply's body from the thread of its transfer to the
// thread that reads it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

namespace kd {

// The body of a reply as a stream that another thread fills while it
// arrives: the transfer's thread hands each piece over with put(), and the
// reader takes them through std::streambuf. At most QUEUED_BYTES wait
// unread, so the reply is never held whole. Neither side polls: each sleeps
// on a condition until the other has done its part.
class ReplyPieces : public std::streambuf {
 public:
  // Called by the transfer's thread: queues `piece`, first waiting while
  // the queue is full. Returns false when the reader has stopped reading,
  // which ends the transfer.
  bool put(std::string_view piece);

  // Called by the transfer's thread when the body is complete or the
  // transfer has failed: the reader then reads to the end of what came.
  void end();

  // Called by the reader when it reads no more, at the end or early.
  void stop_reading();

 protected:
  int_type underflow() override;

 private:
  // Enough for dozens of pieces (libcurl hands over at most 16 KB at a
  // time), so that neither thread waits for the other while both keep up.
  static constexpr std::size_t QUEUED_BYTES = std::size_t{1} << 20;

  std::mutex mutex_;
  std::condition_variable arrived_;  // a piece was queued, or the body ended
  std::condition_variable room_;     // a piece was taken, or the reader stopped
  std::deque<std::string> queue_;
  std::size_t queued_ = 0;
  bool ended_ = false;
  bool reader_stopped_ = false;
  std::string current_;  // the piece being read
};

}  // namespace kd

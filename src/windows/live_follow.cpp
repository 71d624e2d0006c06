/*
 * A worker thread repeatedly fetches the newest candles and queues each result or failure under a
 * mutex. It then raises a notice, whose callback empties the queue into the caller's function. The
 * worker shares ownership of the queue and runs until the object is destroyed or the caller's
 * closing token fires.
 */
#include "windows/live_follow.h"

#include <utility>

#include "net/net_error.h"
#include "tk/gui_thread.h"

namespace kd {

namespace {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

LiveFollow::LiveFollow(CandleService service, LiveInstrument what, std::chrono::milliseconds period,
                       std::stop_token closing, std::function<void(LiveAnswer)> take)
    : take_(std::move(take)),
      answers_(std::make_shared<Answers>()),
      answered_(std::make_unique<tk::GuiNotice>([this] { take_answers(); })) {
  worker_ = std::jthread([service = std::move(service), what = std::move(what), period,
                          closing = std::move(closing), answers = answers_,
                          answered = answered_->sender()](std::stop_token gone) {
    // Merges both stop requests into one token, so either interrupts the fetch and the pause
    // alike.
    std::stop_source stop;
    const auto stop_now = [&stop] { stop.request_stop(); };
    std::stop_callback on_gone(gone, stop_now);
    std::stop_callback on_closing(closing, stop_now);
    // From the file's download on, then from each answer's request on.
    std::int64_t since = what.downloaded_ms;
    std::mutex pause;
    std::condition_variable_any never;
    while (!stop.stop_requested()) {
      const std::int64_t asked = now_ms();
      LiveAnswer answer;
      try {
        answer.newest = fetch_newest_candles(
            service, what, newest_candles_count(what.interval, since, asked), stop.get_token());
        // Moves only on success: if requests at 0 s and 60 s succeed and fail, the one at 120 s
        // still counts from 0 s.
        since = asked;
      } catch (const NetError& e) {
        if (e.kind() == NetError::Kind::stopped) break;
        answer.failure = std::current_exception();
      } catch (...) {
        answer.failure = std::current_exception();
      }
      if (stop.stop_requested()) break;
      {
        std::lock_guard lock(answers->mutex);
        answers->waiting.push_back(std::move(answer));
      }
      answered.raise();
      std::unique_lock lock(pause);
      // The predicate stays false, so only the period's end or a stop ends the pause.
      never.wait_for(lock, stop.get_token(), period, [] { return false; });
    }
    tk::GuiThread::finish_worker_thread();
  });
}

LiveFollow::~LiveFollow() {
  worker_.request_stop();
  if (worker_.joinable()) worker_.join();
}

void LiveFollow::take_answers() {
  std::deque<LiveAnswer> taken;
  {
    std::lock_guard lock(answers_->mutex);
    // Swapping under the lock lets the callbacks run unlocked, while the worker may queue more.
    taken.swap(answers_->waiting);
  }
  for (LiveAnswer& answer : taken) take_(std::move(answer));
}

}  // namespace kd

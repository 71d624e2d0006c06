// The worker of a chart that follows its file live: asks the candle
// service for the newest candles every few seconds, on a thread of its
// own, and hands each answer to the GUI thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "tk/gui_notice.h"
#include "workflow/download.h"
#include "workflow/live_candles.h"

namespace kd {

// The time between two requests: the candle service asks the exchange for
// a forming candle at most every three seconds, so asking more often
// shows nothing new.
inline constexpr std::chrono::milliseconds LIVE_PERIOD{3000};

// One answer of the candle service: the newest candles, or why there are
// none (to be worded with failure_text() where it is shown).
struct LiveAnswer {
  std::optional<NewestCandles> newest;
  std::exception_ptr failure;
};

// Made on the GUI thread, which `take` is called on with each answer, in
// order. The first request goes at once, each next one `period` after the
// answer before it. The thread stops, and a request under way ends at once,
// when `closing` is stopped or this object goes; the destructor joins it,
// and an answer not yet taken then is never taken.
class LiveFollow {
 public:
  LiveFollow(CandleService service, LiveInstrument what, std::chrono::milliseconds period,
             std::stop_token closing, std::function<void(LiveAnswer)> take);
  ~LiveFollow();
  LiveFollow(const LiveFollow&) = delete;
  LiveFollow& operator=(const LiveFollow&) = delete;

 private:
  struct Answers {
    std::mutex mutex;
    std::deque<LiveAnswer> waiting;
  };
  void take_answers();

  std::function<void(LiveAnswer)> take_;
  std::shared_ptr<Answers> answers_;
  std::unique_ptr<tk::GuiNotice> answered_;
  std::jthread worker_;  // last: stopped and joined first
};

}  // namespace kd

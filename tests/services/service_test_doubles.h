// What the candle service's tests put in place of the clock and the HTTP
// fetch: a clock the test moves, and the fake exchange's answer as the reply
// of an upstream call.
#pragma once

#include <atomic>
#include <cstdint>

#include "candles/upstream.h"
#include "support/fake_exchange.h"

namespace kd::test {

// A clock that only moves when told to, or when someone sleeps on it; it
// counts how long they slept.
class TestClock : public candles::Clock {
 public:
  explicit TestClock(std::int64_t now) : now_(now) {}
  std::int64_t now_ms() override { return now_; }
  void sleep_ms(std::int64_t ms) override {
    if (ms <= 0) return;
    now_ += ms;
    slept_ += ms;
  }
  void advance(std::int64_t ms) { now_ += ms; }
  void set(std::int64_t now) { now_ = now; }
  std::int64_t slept() const { return slept_; }

 private:
  std::atomic<std::int64_t> now_;
  std::atomic<std::int64_t> slept_{0};
};

// The fake's answer as an upstream reply: its status, body and Retry-After.
inline candles::UpstreamReply upstream_reply(const FakeReply& reply) {
  candles::UpstreamReply upstream{reply.status, reply.body, std::nullopt};
  for (const auto& [name, value] : reply.headers) {
    if (name == "Retry-After") upstream.retry_after = value;
  }
  return upstream;
}

}  // namespace kd::test

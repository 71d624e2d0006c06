// What the service remembers of an exchange that fails or stays silent:
// while it is down, walks answer from the store at once with the reason,
// and one call at a time probes it again after a short wait.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "candles/upstream.h"

namespace kd::candles {

// Safe to use from several threads at once.
class UpstreamHealth {
 public:
  // How long after a failure the next call probes the exchange.
  static constexpr std::int64_t PROBE_AFTER_MS = 5000;

  explicit UpstreamHealth(Clock& clock) : clock_(clock) {}

  // Nothing when a call may go now; otherwise the reason the exchange is
  // down. Once PROBE_AFTER_MS have passed since the last failure, one
  // caller gets nothing (its call is the probe) and the others still get
  // the reason until the probe has answered or another PROBE_AFTER_MS have
  // passed.
  std::optional<std::string> down_reason();

  // The reason the exchange is down, without taking the probe's turn.
  std::optional<std::string> known_down();

  // A call failed for `reason` (unreachable, silent, too slow, not a page).
  void failed(std::string reason);
  // A call was answered: the exchange is up.
  void answered();

 private:
  Clock& clock_;
  std::mutex mutex_;
  bool down_ = false;
  std::string reason_;
  std::int64_t probe_at_ms_ = 0;
};

}  // namespace kd::candles

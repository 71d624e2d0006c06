/*
 * Keeps a down flag, its reason and the next probe time under one mutex; failed() sets them,
 * answered() clears the flag and reason.
 */
#include "candles/upstream_health.h"

namespace kd::candles {

std::optional<std::string> UpstreamHealth::down_reason() {
  const std::lock_guard lock(mutex_);
  if (!down_) return std::nullopt;
  const std::int64_t now = clock_.now_ms();
  if (now >= probe_at_ms_) {
    probe_at_ms_ = now + PROBE_AFTER_MS;  // the others wait for this probe
    return std::nullopt;
  }
  return reason_;
}

std::optional<std::string> UpstreamHealth::known_down() {
  const std::lock_guard lock(mutex_);
  if (!down_) return std::nullopt;
  return reason_;
}

void UpstreamHealth::failed(std::string reason) {
  const std::lock_guard lock(mutex_);
  down_ = true;
  reason_ = std::move(reason);
  // A failed probe also moves the next one on: failing at 10000 makes it due at 15000.
  probe_at_ms_ = clock_.now_ms() + PROBE_AFTER_MS;
}

void UpstreamHealth::answered() {
  const std::lock_guard lock(mutex_);
  down_ = false;
  reason_.clear();
}

}  // namespace kd::candles

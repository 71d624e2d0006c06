// Whole reply bytes of the series asked for again and again, kept in memory
// so that a warm request is answered without a walk and without compressing
// its reply again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "candles/candle_paging.h"

namespace kd::candles {

// One kept reply: its JSON body, the same gzip-compressed, and its rows.
struct WarmReply {
  std::shared_ptr<const std::string> plain;
  std::shared_ptr<const std::string> packed;
  std::size_t rows = 0;
};

// Replies kept per key (a series and a limit), each with the candles not yet
// closed that it carries. A reply is given only while those are the ones a
// new walk would send: when the forming candle changes or a new candle
// closes, the entry is dropped. The kept bytes stay under a cap, the least
// recently used going first, and entries not asked for a while are given
// back. Safe to use from several threads.
class WarmReplies {
 public:
  static constexpr std::size_t DEFAULT_CAP_BYTES = 64u << 20;

  explicit WarmReplies(std::size_t cap_bytes = DEFAULT_CAP_BYTES) : cap_bytes_(cap_bytes) {}

  // The reply kept for `key` if it carries exactly `forming`'s candles;
  // otherwise none, and a kept reply carrying others is dropped.
  std::optional<WarmReply> find(const std::string& key, const FormingCandles::Entry& forming,
                                std::int64_t now_ms);
  // Keeps `plain` (and its gzip form, made here once) for `key`, carrying
  // `forming`'s candles. A reply larger than the whole cap is not kept.
  void put(const std::string& key, const FormingCandles::Entry& forming, std::string plain,
           std::size_t rows, std::int64_t now_ms);
  // Drops the replies not given or kept for `idle_ms` before `now_ms`.
  void drop_idle(std::int64_t now_ms, std::int64_t idle_ms);
  // The bytes kept (both forms) and the count of replies.
  std::size_t bytes() const;
  std::size_t size() const;

 private:
  struct Kept {
    WarmReply reply;
    std::int64_t forming_start_ms = 0;
    std::vector<StoredCandle> forming_rows;
    std::int64_t used_ms = 0;
    std::list<std::string>::iterator order;  // in recent_, newest at the front
  };
  static std::size_t size_of(const Kept& kept);
  void erase(std::map<std::string, Kept>::iterator it);

  std::size_t cap_bytes_;
  mutable std::mutex mutex_;
  std::map<std::string, Kept> kept_;
  std::list<std::string> recent_;
  std::size_t bytes_ = 0;
};

}  // namespace kd::candles

/*
 * Keeps whole replies, plain and gzipped, in memory by key. The map holds the replies and recent_
 * their keys, last used first; each entry remembers its place in that list, and bytes_ counts both
 * bodies. Room is made from the list's back.
 */
#include "candles/warm_replies.h"

#include "candles/candle_server.h"

namespace kd::candles {

std::size_t WarmReplies::size_of(const Kept& kept) {
  return kept.reply.plain->size() + kept.reply.packed->size();
}

void WarmReplies::erase(std::map<std::string, Kept>::iterator it) {
  bytes_ -= size_of(it->second);
  recent_.erase(it->second.order);
  // Must come last, since the lines above still read the entry.
  kept_.erase(it);
}

std::optional<WarmReply> WarmReplies::find(const std::string& key,
                                           const FormingCandles::Entry& forming,
                                           std::int64_t now_ms) {
  const std::lock_guard lock(mutex_);
  const auto it = kept_.find(key);
  if (it == kept_.end()) return std::nullopt;
  Kept& kept = it->second;
  // A reply built with another state of the forming candle is stale, so it is dropped.
  if (kept.forming_start_ms != forming.forming_start_ms || kept.forming_rows != forming.rows) {
    erase(it);
    return std::nullopt;
  }
  kept.used_ms = now_ms;
  // Splicing moves the node itself, so kept.order stays valid.
  recent_.splice(recent_.begin(), recent_, kept.order);
  return kept.reply;
}

void WarmReplies::put(const std::string& key, const FormingCandles::Entry& forming,
                      std::string plain, std::size_t rows, std::int64_t now_ms) {
  // Compressed before the lock is taken, so other threads do not wait for it.
  auto packed = std::make_shared<const std::string>(gzip_fast(plain));
  Kept kept{
      WarmReply{std::make_shared<const std::string>(std::move(plain)), std::move(packed), rows},
      forming.forming_start_ms,
      forming.rows,
      now_ms,
      {}};
  const std::size_t size = size_of(kept);
  const std::lock_guard lock(mutex_);
  if (const auto old = kept_.find(key); old != kept_.end()) erase(old);
  // A reply larger than the whole cap is not kept, and it pushes no others out.
  if (size > cap_bytes_) return;
  while (bytes_ + size > cap_bytes_ && !recent_.empty()) erase(kept_.find(recent_.back()));
  recent_.push_front(key);
  kept.order = recent_.begin();
  kept_.emplace(key, std::move(kept));
  bytes_ += size;
}

void WarmReplies::drop_idle(std::int64_t now_ms, std::int64_t idle_ms) {
  const std::lock_guard lock(mutex_);
  while (!recent_.empty()) {
    const auto oldest = kept_.find(recent_.back());
    // Later entries were used more recently, so the first one not idle ends the search.
    if (now_ms - oldest->second.used_ms < idle_ms) return;
    erase(oldest);
  }
}

std::size_t WarmReplies::bytes() const {
  const std::lock_guard lock(mutex_);
  return bytes_;
}

std::size_t WarmReplies::size() const {
  const std::lock_guard lock(mutex_);
  return kept_.size();
}

}  // namespace kd::candles

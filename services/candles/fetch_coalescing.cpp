#include "candles/fetch_coalescing.h"

#include <algorithm>
#include <exception>

namespace kd::candles {
namespace {

void wake_all(std::vector<std::function<void()>>& wakes) {
  for (std::function<void()>& wake : wakes) wake();
}

}  // namespace

void WalkRows::add(std::vector<std::string> rows) {
  if (rows.empty()) return;
  std::vector<std::function<void()>> due;
  {
    const std::lock_guard lock(mutex_);
    if (finished_) return;
    if (rows_.empty()) {
      rows_ = std::move(rows);
    } else {
      rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()),
                   std::make_move_iterator(rows.end()));
    }
    due = due_locked();
  }
  changed_.notify_all();
  wake_all(due);
}

void WalkRows::finish(std::string code, std::string msg) {
  std::vector<std::function<void()>> due;
  {
    const std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    closed_ = true;
    code_ = std::move(code);
    msg_ = std::move(msg);
    due = due_locked();
  }
  changed_.notify_all();
  wake_all(due);
}

void WalkRows::note(std::string code, std::string msg) {
  const std::lock_guard lock(mutex_);
  if (finished_) return;
  code_ = std::move(code);
  msg_ = std::move(msg);
}

std::size_t WalkRows::need() const {
  const std::lock_guard lock(mutex_);
  return need_;
}

bool WalkRows::try_close(std::size_t sent) {
  const std::lock_guard lock(mutex_);
  if (sent < need_) return false;
  closed_ = true;
  return true;
}

std::size_t WalkRows::size() const {
  const std::lock_guard lock(mutex_);
  return rows_.size();
}

std::vector<std::string> WalkRows::rows() const {
  const std::lock_guard lock(mutex_);
  return rows_;
}

bool WalkRows::attach(std::size_t limit) {
  const std::lock_guard lock(mutex_);
  if (closed_) return false;
  need_ = std::max(need_, limit);
  ++readers_;
  return true;
}

void WalkRows::detach() {
  bool last = false;
  {
    const std::lock_guard lock(mutex_);
    if (readers_ > 0) --readers_;
    last = readers_ == 0 && !finished_;
    if (last) closed_ = true;
  }
  if (last) stop_.request_stop();
}

bool WalkRows::watch_locked(const Flight* reader, std::size_t from, std::function<void()>& wake) {
  if (finished_ || rows_.size() > from) return true;
  watchers_.emplace(from, Watcher{reader, std::move(wake)});
  return false;
}

void WalkRows::forget(const Flight* reader) {
  const std::lock_guard lock(mutex_);
  std::erase_if(watchers_, [reader](const auto& entry) { return entry.second.reader == reader; });
}

std::vector<std::function<void()>> WalkRows::due_locked() {
  std::vector<std::function<void()>> due;
  const auto end = finished_ ? watchers_.end() : watchers_.lower_bound(rows_.size());
  for (auto it = watchers_.begin(); it != end; ++it) due.push_back(std::move(it->second.wake));
  watchers_.erase(watchers_.begin(), end);
  return due;
}

Flight::Flight() : rows_(std::make_shared<WalkRows>()) {
  rows_->attach(limit_);
}

Flight::Flight(std::shared_ptr<WalkRows> rows, std::size_t limit)
    : rows_(std::move(rows)), limit_(limit) {}

Flight::~Flight() {
  rows_->forget(this);
  rows_->detach();
}

void Flight::add(std::string row) {
  std::vector<std::string> rows;
  rows.push_back(std::move(row));
  rows_->add(std::move(rows));
}

void Flight::finish(std::string code, std::string msg) {
  rows_->finish(std::move(code), std::move(msg));
}

Flight::Progress Flight::progress_locked(std::size_t from, std::size_t max_rows) const {
  Progress progress;
  const std::size_t available = std::min(rows_->rows_.size(), limit_);
  if (available > from) {
    const std::size_t count = std::min(available - from, max_rows);
    const auto first = rows_->rows_.begin() + static_cast<std::ptrdiff_t>(from);
    progress.rows.assign(first, first + static_cast<std::ptrdiff_t>(count));
  }
  const std::size_t next = from + progress.rows.size();
  const bool all_read = next >= limit_ || (rows_->finished_ && next >= rows_->rows_.size());
  if (all_read) {
    progress.finished = true;
    progress.code = rows_->code_;
    progress.msg = rows_->msg_;
  }
  return progress;
}

Flight::Progress Flight::wait_from(std::size_t from, std::chrono::milliseconds wait) {
  std::unique_lock lock(rows_->mutex_);
  rows_->changed_.wait_for(
      lock, wait, [&] { return rows_->finished_ || rows_->rows_.size() > from || from >= limit_; });
  return progress_locked(from, std::numeric_limits<std::size_t>::max());
}

Flight::Progress Flight::read_from(std::size_t from, std::size_t max_rows) {
  const std::lock_guard lock(rows_->mutex_);
  return progress_locked(from, max_rows);
}

void Flight::notify_from(std::size_t from, std::function<void()> wake) {
  bool now = from >= limit_;
  if (!now) {
    const std::lock_guard lock(rows_->mutex_);
    now = rows_->watch_locked(this, from, wake);
  }
  if (now) wake();
}

FetchCoalescer::~FetchCoalescer() {
  std::list<Running> running;
  {
    const std::lock_guard lock(mutex_);
    running.swap(running_);
    by_key_.clear();
  }
  for (Running& walk : running) walk.rows->stop();
  for (Running& walk : running) {
    if (walk.thread.joinable()) walk.thread.join();
  }
}

std::shared_ptr<Flight> FetchCoalescer::join(const std::string& key, std::size_t limit,
                                             const Work& work) {
  const std::lock_guard lock(mutex_);
  reap_locked();
  if (const auto found = by_key_.find(key); found != by_key_.end()) {
    if (found->second->rows->attach(limit)) {
      return std::make_shared<Flight>(found->second->rows, limit);
    }
    by_key_.erase(found);  // it is ending: a walk of its own serves this one
  }
  auto rows = std::make_shared<WalkRows>();
  rows->attach(limit);
  auto reader = std::make_shared<Flight>(rows, limit);
  running_.push_back(Running{rows, {}, false});
  const auto entry = std::prev(running_.end());
  by_key_.emplace(key, entry);
  ++started_;
  entry->thread = std::thread([this, key, entry, rows, work] {
    try {
      work(*rows);
    } catch (const std::exception& error) {
      rows->finish("50000", error.what());
    }
    rows->finish("50000", "the candles could not be served");
    // Later requests for the key start a new walk (and find the cache).
    const std::lock_guard done_lock(mutex_);
    if (const auto found = by_key_.find(key); found != by_key_.end() && found->second == entry) {
      by_key_.erase(found);
    }
    entry->done = true;
  });
  return reader;
}

std::size_t FetchCoalescer::started() const {
  const std::lock_guard lock(mutex_);
  return started_;
}

std::size_t FetchCoalescer::running() const {
  const std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(running_.begin(), running_.end(), [](const Running& r) { return !r.done; }));
}

void FetchCoalescer::reap_locked() {
  for (auto it = running_.begin(); it != running_.end();) {
    if (it->done) {
      it->thread.join();
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace kd::candles

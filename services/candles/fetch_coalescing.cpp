/*
 * Lets requests for the same key share one running piece of work. FetchCoalescer::join starts a
 * thread for a new key and returns its Flight, which the work fills with rows and ends with a code
 * and message. Readers ask by row position, so a late one still gets the earlier rows, either
 * blocking in wait_from or pairing read_from with notify_from.
 */
#include "candles/fetch_coalescing.h"

#include <algorithm>
#include <exception>

namespace kd::candles {

void Flight::add(std::string row) {
  std::vector<std::function<void()>> due;
  {
    const std::lock_guard lock(mutex_);
    rows_.push_back(std::move(row));
    if (!waiting_.empty()) due = due_locked();
  }
  changed_.notify_all();
  // Called after the lock is released, since a wake that reads the flight locks mutex_ again.
  for (auto& wake : due) wake();
}

void Flight::finish(std::string code, std::string msg) {
  std::vector<std::function<void()>> due;
  {
    const std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    code_ = std::move(code);
    msg_ = std::move(msg);
    due = due_locked();
  }
  changed_.notify_all();
  for (auto& wake : due) wake();
}

Flight::Progress Flight::read_from(std::size_t from, std::size_t max_rows) {
  const std::lock_guard lock(mutex_);
  Progress progress;
  const std::size_t have = rows_.size();
  const std::size_t end = from >= have ? from : from + std::min(max_rows, have - from);
  for (std::size_t i = from; i < end; ++i) progress.rows.push_back(rows_[i]);
  // The end is reported only with the last rows: of 5 rows in a finished flight, from 0 with
  // max_rows 3 gives 3 rows and false, then from 3 gives 2 and true.
  progress.finished = finished_ && end >= have;
  if (progress.finished) {
    progress.code = code_;
    progress.msg = msg_;
  }
  return progress;
}

void Flight::notify_from(std::size_t from, std::function<void()> wake) {
  {
    const std::lock_guard lock(mutex_);
    // Tested and registered under one lock, so a row added in between cannot be missed.
    if (!finished_ && rows_.size() <= from) {
      waiting_.push_back(Waiting{from, std::move(wake)});
      return;
    }
  }
  wake();
}

std::vector<std::function<void()>> Flight::due_locked() {
  std::vector<std::function<void()>> due;
  const auto kept = std::remove_if(waiting_.begin(), waiting_.end(), [&](Waiting& waiting) {
    if (!finished_ && rows_.size() <= waiting.from) return false;
    due.push_back(std::move(waiting.wake));
    return true;
  });
  waiting_.erase(kept, waiting_.end());
  return due;
}

Flight::Progress Flight::wait_from(std::size_t from, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return finished_ || rows_.size() > from; });
  Progress progress;
  if (rows_.size() > from) {
    progress.rows.assign(rows_.begin() + static_cast<std::ptrdiff_t>(from), rows_.end());
  }
  progress.finished = finished_;
  if (finished_) {
    progress.code = code_;
    progress.msg = msg_;
  }
  return progress;
}

FetchCoalescer::~FetchCoalescer() {
  std::list<Running> running;
  {
    // The threads lock mutex_ in their last step, so they are joined after its release; swapping
    // the list keeps their entry iterators valid.
    const std::lock_guard lock(mutex_);
    running.swap(running_);
    by_key_.clear();
  }
  // jthread asks each to stop and joins it.
  running.clear();
}

std::shared_ptr<Flight> FetchCoalescer::join(const std::string& key, Work work) {
  const std::lock_guard lock(mutex_);
  reap_locked();
  if (const auto found = by_key_.find(key); found != by_key_.end()) {
    return found->second->flight;
  }
  auto flight = std::make_shared<Flight>();
  running_.push_back(Running{flight, {}, false});
  const auto entry = std::prev(running_.end());
  by_key_.emplace(key, entry);
  ++started_;
  // The caller holds mutex_ until join returns, so done cannot be set before entry->thread is
  // assigned.
  entry->thread = std::jthread([this, key, entry, flight,
                                work = std::move(work)](std::stop_token stop) {
    try {
      work(*flight, stop);
    } catch (const std::exception& error) {
      flight->finish("50000", error.what());
    }
    // Has no effect if the flight is already finished, as the first finish wins; otherwise it
    // releases readers still waiting.
    flight->finish("50000", "the candles could not be served");
    // Later requests for the key start new work (and find the cache).
    const std::lock_guard done_lock(mutex_);
    if (const auto found = by_key_.find(key); found != by_key_.end() && found->second == entry) {
      by_key_.erase(found);
    }
    entry->done = true;
  });
  return flight;
}

std::size_t FetchCoalescer::started() const {
  const std::lock_guard lock(mutex_);
  return started_;
}

void FetchCoalescer::reap_locked() {
  for (auto it = running_.begin(); it != running_.end();) {
    if (it->done) {
      // The thread sets done in its last step under mutex_, so it no longer needs the lock held
      // here.
      it->thread.join();
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace kd::candles

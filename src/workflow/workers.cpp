/*
 * Keeps each thread with its stop source and a shared finished flag in a list guarded by one
 * mutex, and takes entries out before joining them, so no join holds the lock.
 */
#include "workflow/workers.h"

namespace kd {

void WorkerThreads::start(std::function<void(std::stop_token)> body) {
  reap_finished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::stop_source stop;
  std::thread thread([body = std::move(body), done, token = stop.get_token()] {
    // An exception leaving `body` would end the process, as with any std::thread.
    body(token);
    done->store(true);
  });
  std::lock_guard lock(mutex_);
  workers_.push_back({std::move(thread), done, std::move(stop)});
}

void WorkerThreads::stop_all() {
  std::lock_guard lock(mutex_);
  for (Worker& w : workers_) w.stop.request_stop();
}

void WorkerThreads::reap_finished() {
  std::list<Worker> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), workers_, it);
      it = next;
    }
  }
  for (Worker& w : finished) w.thread.join();
}

void WorkerThreads::join_all() {
  std::list<Worker> all;
  {
    std::lock_guard lock(mutex_);
    // Once swapped out, the threads are beyond stop_all()'s reach, so call that first.
    all.swap(workers_);
  }
  for (Worker& w : all) w.thread.join();
}

std::size_t WorkerThreads::running() {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const Worker& w : workers_) n += !w.done->load();
  return n;
}

}  // namespace kd

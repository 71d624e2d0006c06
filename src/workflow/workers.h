// The worker threads of the runs.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace kd {

// Starts one thread per run and joins them all at exit, so the process ends
// only after the last run has ended. Threads that have finished are joined
// whenever a new one starts, so a long session does not pile them up.
class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads() { join_all(); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Starts `body` on a new thread.
  void start(std::function<void()> body);
  // Waits for every thread started so far.
  void join_all();
  // How many threads are still working.
  std::size_t running();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_finished();

  std::mutex mutex_;
  std::list<Worker> workers_;
};

}  // namespace kd

// The worker threads of the runs.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace kd {

// Starts one thread per run and joins them all at exit, so the process ends
// only after the last run has ended. Threads that have finished are joined
// whenever a new one starts, so a long session does not pile them up. Each
// thread gets its own stop signal; stop_all() raises every one of them, so
// that a program that closes does not wait for a silent service.
class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads() { join_all(); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Starts `body` on a new thread with that thread's stop signal.
  void start(std::function<void(std::stop_token)> body);
  // Asks every thread started so far to stop. It does not wait.
  void stop_all();
  // Waits for every thread started so far.
  void join_all();
  // How many threads are still working.
  std::size_t running();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
    std::stop_source stop;
  };
  void reap_finished();

  std::mutex mutex_;
  std::list<Worker> workers_;
};

}  // namespace kd

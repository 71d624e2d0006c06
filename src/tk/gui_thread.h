// The hand-over of work from worker threads to the GUI thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "tk/tuning.h"

namespace kd::tk {

// Raised by a hand-over that can no longer be carried out because the GUI
// thread has stopped serving events.
class GuiClosed : public std::runtime_error {
 public:
  GuiClosed() : std::runtime_error("the program's windows have been closed") {}
};

// Runs functions on the GUI thread on behalf of other threads.
//
// run() queues a function to the GUI thread's event queue, wakes that thread,
// and sleeps until the function has been carried out there. Waking the GUI
// thread goes through Tcl's notifier (a pipe and a third thread) and costs
// several times more than the work of a progress report: so after carrying
// out a function the GUI thread waits a moment (tuning::LINGER) for the next
// one and carries it out at once, for at most tuning::LINGER_BUDGET before it
// goes back to its event loop. Both waits sleep on a condition (the lingering
// GUI thread is woken by the next run(), the worker by the end of its
// function); neither thread polls. A failure of the function is raised again
// in the calling thread. After shutdown() every pending hand-over fails with
// GuiClosed at once, and so does every new one, so no worker can wait forever
// on a GUI thread that no longer serves events.
class GuiThread {
 public:
  // Must be constructed on the GUI thread.
  GuiThread();
  ~GuiThread();
  GuiThread(const GuiThread&) = delete;
  GuiThread& operator=(const GuiThread&) = delete;

  // True when called on the GUI thread.
  bool on_gui_thread() const;

  // Runs `job` on the GUI thread and waits for it. Called on the GUI thread
  // itself, it runs `job` at once.
  void run(std::function<void()> job);

  // The same, returning the job's value.
  template <typename F>
  auto call(F&& f) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
      run(std::forward<F>(f));
    } else {
      std::optional<R> result;
      run([&] { result.emplace(f()); });
      return std::move(*result);
    }
  }

  // Called on the GUI thread: waits up to `wait` for a hand-over and
  // carries out the first that arrives, then returns. Called right after
  // starting a worker whose first step is a hand-over, so that this step is
  // not queued behind work that the event loop would do first, such as
  // mapping a new window, which waits for the window manager: the worker
  // goes on while the window is mapped.
  void serve_first_arrival(std::chrono::microseconds wait);

  // Fails every pending hand-over and refuses new ones. Called on the GUI
  // thread when its event loop has ended.
  void shutdown();

  // Releases what Tcl keeps for the calling worker thread. A worker that has
  // used run() calls it once, just before it ends.
  static void finish_worker_thread();

 private:
  struct Job;
  friend struct GuiThreadAccess;
  // Carries out the pending job `job_id` (the oldest pending job when none
  // is named) of the live instance `instance`, if both are there, and
  // lingers.
  static void serve(std::uint64_t instance, std::optional<std::uint64_t> job_id);
  static void carry_out(Job& job);
  // Carries out the hand-overs that arrive within `first` and then within
  // tuning::LINGER of the last one, at most `most` of them (-1: any number),
  // for at most tuning::LINGER_BUDGET.
  void linger(std::chrono::microseconds first = tuning::LINGER, int most = -1);

  void* thread_id_;
  std::uint64_t instance_;
  std::mutex mutex_;
  // Notified by run() when it adds a job while the GUI thread lingers.
  std::condition_variable arrived_;
  bool closed_ = false;
  bool lingering_ = false;  // the GUI thread looks for new jobs by itself
  std::uint64_t next_job_ = 0;
  // Jobs not yet carried out, by number: the first is the oldest, which a
  // lingering GUI thread takes first.
  std::map<std::uint64_t, std::shared_ptr<Job>> pending_;
};

}  // namespace kd::tk

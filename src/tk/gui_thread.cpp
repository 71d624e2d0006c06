#include "tk/gui_thread.h"

#include <tcl.h>

#include <algorithm>
#include <exception>
#include <future>
#include <utility>

#include "tk/live_objects.h"

namespace kd::tk {

struct GuiThread::Job {
  std::function<void()> fn;
  std::promise<void> done;
};

namespace {

// Live GuiThread instances by id: queued events carry only plain numbers.
LiveObjects<GuiThread>& registry() {
  return LiveObjects<GuiThread>::of_type();
}

struct HandOverEvent {
  Tcl_Event header;
  std::uint64_t instance;
  std::uint64_t job;
};

}  // namespace

struct GuiThreadAccess {
  static int on_event(Tcl_Event* event, int flags) {
    // Tk serves window events alone while it waits for the window manager
    // inside a GUI operation (mapping a new window in `update idletasks`).
    // A job run there would run in the middle of that operation, against a
    // window half built: leave it queued for the event loop, which serves
    // file events too.
    if ((flags & TCL_FILE_EVENTS) == 0) return 0;
    auto* hand_over = reinterpret_cast<HandOverEvent*>(event);
    GuiThread::serve(hand_over->instance, hand_over->job);
    return 1;
  }
  static void on_timer(ClientData instance) {
    GuiThread::serve(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(instance)),
                     std::nullopt);
  }
};

GuiThread::GuiThread() : thread_id_(Tcl_GetCurrentThread()) {
  instance_ = registry().add(this);
}

GuiThread::~GuiThread() {
  shutdown();
  registry().remove(instance_);
}

bool GuiThread::on_gui_thread() const {
  return Tcl_GetCurrentThread() == thread_id_;
}

void GuiThread::run(std::function<void()> job) {
  if (on_gui_thread()) {
    job();
    return;
  }
  auto entry = std::make_shared<Job>();
  entry->fn = std::move(job);
  std::future<void> done = entry->done.get_future();
  auto thread = static_cast<Tcl_ThreadId>(thread_id_);
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) throw GuiClosed();
    const std::uint64_t id = ++next_job_;
    pending_.emplace(id, entry);
    // A lingering GUI thread takes the job by itself; otherwise it gets an
    // event, queued while the lock is held so that it cannot be missed.
    if (!lingering_) {
      auto* event = reinterpret_cast<HandOverEvent*>(Tcl_Alloc(sizeof(HandOverEvent)));
      event->header.proc = &GuiThreadAccess::on_event;
      event->header.nextPtr = nullptr;
      event->instance = instance_;
      event->job = id;
      Tcl_ThreadQueueEvent(thread, &event->header, TCL_QUEUE_TAIL);
      wake = true;
    }
  }
  if (wake) {
    Tcl_ThreadAlert(thread);
  } else {
    arrived_.notify_one();
  }
  // Sleeps until the job has been carried out: the GUI thread sets the
  // promise, which wakes this thread.
  done.get();  // raises the job's failure, or GuiClosed
}

void GuiThread::serve(std::uint64_t instance, std::optional<std::uint64_t> job_id) {
  std::shared_ptr<Job> job;
  GuiThread* self = nullptr;
  registry().with(instance, [&](GuiThread& live) {
    self = &live;
    std::lock_guard lock(live.mutex_);
    auto found = job_id ? live.pending_.find(*job_id) : live.pending_.begin();
    // Not there: carried out meanwhile, or failed by shutdown().
    if (found == live.pending_.end()) return;
    job = std::move(found->second);
    live.pending_.erase(found);
  });
  if (!job) return;
  carry_out(*job);
  // The instance lives on the GUI thread, which is this one: it is still
  // there after the job.
  self->linger();
}

void GuiThread::carry_out(Job& job) {
  try {
    job.fn();
    job.done.set_value();
  } catch (...) {
    job.done.set_exception(std::current_exception());
  }
}

void GuiThread::serve_first_arrival(std::chrono::microseconds wait) {
  if (on_gui_thread()) linger(wait, 1);
}

void GuiThread::linger(std::chrono::microseconds first, int most) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto last = start;
  auto wait = std::chrono::duration_cast<Clock::duration>(first);
  int served = 0;
  while (true) {
    std::shared_ptr<Job> job;
    bool resume_later = false;
    {
      std::unique_lock lock(mutex_);
      const auto now = Clock::now();
      if (now - start >= tuning::LINGER_BUDGET || served == most ||
          (pending_.empty() && now - last >= wait)) {
        lingering_ = false;
        resume_later = !pending_.empty();
        if (!resume_later) return;
      } else if (pending_.empty()) {
        // Sleeps until a worker hands a job over (run() notifies while this
        // thread lingers) or the wait is over; the loop then looks again.
        lingering_ = true;
        arrived_.wait_until(lock, std::min(last + wait, start + tuning::LINGER_BUDGET));
        continue;
      } else {
        auto first = pending_.begin();
        job = std::move(first->second);
        pending_.erase(first);
        // A job may run a nested event loop for a long while (a dialog):
        // jobs that arrive meanwhile get events, which that loop serves.
        lingering_ = false;
      }
    }
    if (resume_later) {
      // The jobs that arrived while lingering have no event. They are taken
      // up from a timer, which runs only after the event loop has looked
      // for new events: timers and window events due meanwhile get their
      // turn first, however long the hand-overs go on.
      Tcl_CreateTimerHandler(0, &GuiThreadAccess::on_timer,
                             reinterpret_cast<ClientData>(static_cast<std::uintptr_t>(instance_)));
      return;
    }
    if (job) {
      carry_out(*job);
      last = Clock::now();
      wait = tuning::LINGER;
      ++served;
    }
  }
}

void GuiThread::shutdown() {
  std::map<std::uint64_t, std::shared_ptr<Job>> failed;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    failed.swap(pending_);
  }
  for (auto& [id, job] : failed) job->done.set_exception(std::make_exception_ptr(GuiClosed()));
}

void GuiThread::finish_worker_thread() {
  Tcl_FinalizeThread();
}

}  // namespace kd::tk

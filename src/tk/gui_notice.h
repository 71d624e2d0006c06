// A notice from other threads to the GUI thread that something is ready.
#pragma once

#include <cstdint>
#include <functional>

namespace kd::tk {

// A function of the GUI thread that other threads can ask it to call.
//
// Raising the notice queues an event to the GUI thread and wakes it, and
// returns at once: the raising thread never waits for the GUI thread. The
// GUI thread's event loop then calls the notice's function, once for each
// raise. A notice destroyed before its event is served is not called; the
// event finds nothing. So a worker may keep a Sender and raise it at any
// time, even after the notice and its owner are gone.
class GuiNotice {
 public:
  // What a worker keeps to raise the notice. Cheap to copy.
  class Sender {
   public:
    // Queues a call of the notice's function on the GUI thread. Safe on any
    // thread. A thread other than the GUI thread that raises a notice calls
    // GuiThread::finish_worker_thread() before it ends.
    void raise() const;

   private:
    friend class GuiNotice;
    Sender(void* thread, std::uint64_t id) : thread_(thread), id_(id) {}
    void* thread_;
    std::uint64_t id_;
  };

  // Must be made on the GUI thread, which calls `on_raised`.
  explicit GuiNotice(std::function<void()> on_raised);
  // On the GUI thread. Events already queued for this notice do nothing.
  ~GuiNotice();
  GuiNotice(const GuiNotice&) = delete;
  GuiNotice& operator=(const GuiNotice&) = delete;

  Sender sender() const { return Sender(thread_, id_); }

 private:
  friend struct GuiNoticeAccess;
  std::function<void()> on_raised_;
  void* thread_;
  std::uint64_t id_;
};

}  // namespace kd::tk

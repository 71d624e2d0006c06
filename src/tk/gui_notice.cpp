#include "tk/gui_notice.h"

#include <tcl.h>

#include <mutex>
#include <unordered_map>
#include <utility>

namespace kd::tk {

namespace {

// Live notices by id. A queued event carries only the id (Tcl frees events
// without running a destructor), and an event may outlive its notice: its
// lookup then finds nothing.
std::mutex registry_mutex;
std::unordered_map<std::uint64_t, GuiNotice*>& registry() {
  static auto* notices = new std::unordered_map<std::uint64_t, GuiNotice*>();
  return *notices;
}
std::uint64_t next_id = 0;

struct NoticeEvent {
  Tcl_Event header;
  std::uint64_t id;
};

}  // namespace

struct GuiNoticeAccess {
  static int on_event(Tcl_Event* event, int flags) {
    // Tk serves window events alone while it waits for the window manager
    // inside a GUI operation; the notice's function would then run in the
    // middle of it. Leave the event queued for the event loop.
    if ((flags & TCL_FILE_EVENTS) == 0) return 0;
    std::function<void()> on_raised;
    {
      std::lock_guard lock(registry_mutex);
      const auto found = registry().find(reinterpret_cast<NoticeEvent*>(event)->id);
      if (found == registry().end()) return 1;
      // A copy: the function may destroy its own notice.
      on_raised = found->second->on_raised_;
    }
    on_raised();
    return 1;
  }
};

GuiNotice::GuiNotice(std::function<void()> on_raised)
    : on_raised_(std::move(on_raised)), thread_(Tcl_GetCurrentThread()) {
  std::lock_guard lock(registry_mutex);
  id_ = ++next_id;
  registry()[id_] = this;
}

GuiNotice::~GuiNotice() {
  std::lock_guard lock(registry_mutex);
  registry().erase(id_);
}

void GuiNotice::Sender::raise() const {
  auto* event = reinterpret_cast<NoticeEvent*>(Tcl_Alloc(sizeof(NoticeEvent)));
  event->header.proc = &GuiNoticeAccess::on_event;
  event->header.nextPtr = nullptr;
  event->id = id_;
  const auto thread = static_cast<Tcl_ThreadId>(thread_);
  Tcl_ThreadQueueEvent(thread, &event->header, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(thread);
}

}  // namespace kd::tk

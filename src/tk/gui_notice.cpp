#include "tk/gui_notice.h"

#include <tcl.h>

#include <utility>

#include "tk/live_objects.h"

namespace kd::tk {

namespace {

// Live notices by id: a queued event carries only the id.
LiveObjects<GuiNotice>& registry() {
  return LiveObjects<GuiNotice>::of_type();
}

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
    // A copy: the function may destroy its own notice.
    const bool live = registry().with(reinterpret_cast<NoticeEvent*>(event)->id,
                                      [&](GuiNotice& notice) { on_raised = notice.on_raised_; });
    if (live) on_raised();
    return 1;
  }
};

GuiNotice::GuiNotice(std::function<void()> on_raised)
    : on_raised_(std::move(on_raised)), thread_(Tcl_GetCurrentThread()) {
  id_ = registry().add(this);
}

GuiNotice::~GuiNotice() {
  registry().remove(id_);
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

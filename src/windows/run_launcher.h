// Starting a run from the main window's Confirm button.
#pragma once

#include <memory>

#include "tk/gui_thread.h"
#include "windows/main_window.h"
#include "workflow/run.h"
#include "workflow/workers.h"

namespace kd {

class RunLauncher {
 public:
  RunLauncher(tk::GuiThread& gui, WorkerThreads& workers, RunServices services)
      : gui_(gui), workers_(workers), services_(std::move(services)) {}

  // on_confirm: opens a progress window on the main window and starts a
  // worker whose body is run_analysis with the parameters, that window, the
  // main window and the configuration record. Returns at once.
  void on_confirm(MainWindow& main, const RunParameters& parameters,
                  std::shared_ptr<const ConfigRecord> configuration);

  // The starter the main window calls.
  RunStarter starter();

 private:
  tk::GuiThread& gui_;
  WorkerThreads& workers_;
  RunServices services_;
};

}  // namespace kd

// The program's start-up: banner, main window, configuration checks,
// position store, the filled main window and the event loop; again from the
// start after every change of language.
#pragma once

#include <memory>
#include <string>

#include "tk/dialogs.h"
#include "tk/gui_thread.h"
#include "tk/interp.h"
#include "windows/app_context.h"
#include "windows/main_window.h"
#include "workflow/workers.h"

namespace kd {

enum class StartupOutcome {
  ended,    // the main window is gone, or a configuration check ended the program
  restart,  // a language was chosen in the main window: start again
};

class App {
 public:
  App(tk::Interp& tk, tk::Dialogs& dialogs, RunStarter start_run);

  // Runs start-ups one after another (never nested) until one ends without
  // a change of language.
  void run();

  // One start-up, from the banner to the end of the main window's event loop.
  StartupOutcome start_once();

  // The main window of the current start-up (null before the first).
  std::shared_ptr<MainWindow> main_window() const { return main_; }
  AppContext& context() { return ctx_; }

 private:
  StartupOutcome stop();
  // Opens the settings window on the main window and waits until it is closed
  // or the main window is gone. Returns false when the start-up must be given
  // up (the main window is gone).
  bool edit_settings();

  AppContext ctx_;
  RunStarter start_run_;
  std::shared_ptr<MainWindow> main_;
  bool restart_ = false;
  bool told_position_file_ = false;  // the console has said why once
};

// The position file that `config` names, or "window_positions.json" when it
// names none (the user left the settings window without saving) or names
// the configuration file itself (see same_file); `*is_config_file` then
// tells the latter apart.
std::string position_file(const ConfigRecord& config, bool* is_config_file = nullptr);

// The whole program: creates the interpreter on the calling thread (which
// becomes the GUI thread), runs the start-ups and returns the exit status.
int run_app();

// The program's way out once its main window has gone: takes what the
// closing destroyed off the screen at once, stops every run (their requests
// and waits end, their next window operation fails) and waits for them.
// Called on the GUI thread.
void end_runs(tk::Interp& tk, tk::GuiThread& gui, WorkerThreads& workers);

}  // namespace kd

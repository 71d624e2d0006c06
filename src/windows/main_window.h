// The main window: the run form, the Settings, Cancel and Confirm buttons.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/config_file.h"
#include "windows/app_context.h"
#include "windows/toplevel_window.h"
#include "workflow/run_parameters.h"

namespace kd {

class ConfigWindow;
class MainWindow;

// Starts one run for the parameters and the configuration record current
// when Confirm was pressed. It must return at once (the run works on a
// thread of its own).
using RunStarter =
    std::function<void(MainWindow&, const RunParameters&, std::shared_ptr<const ConfigRecord>)>;

// The main window of one start-up. The start-up makes it bare (create) so
// that its dialogs have a parent while it checks the configuration, and
// fills it with the form once the checks have passed (fill); Return in any
// entry of the form then confirms. Closing it from the title bar records its
// position only once it is filled. Choosing a language destroys it without
// recording its position and reports the choice, so that the start-up runs
// again in that language.
class MainWindow : public TopLevelWindow {
 public:
  // Creates the bare top-level window of one start-up: title, 330 by 580,
  // background, fixed size and the language menu. Choosing a language there
  // calls `on_language` with the code after the window has been destroyed.
  static std::shared_ptr<MainWindow> create(AppContext& ctx,
                                            std::function<void(const std::string&)> on_language);

  // Fills the window with the form once the start-up checks have passed,
  // and places it at its stored position (380 wide) when one is stored. The
  // position store is the context's at this moment. `config` is the record
  // later runs use until a settings re-read replaces it; `start_run` starts
  // a run on Confirm.
  void fill(std::shared_ptr<const ConfigRecord> config, RunStarter start_run);

  AppContext& context() { return ctx_; }
  std::shared_ptr<const ConfigRecord> config() const { return config_; }

  // Opens the settings window, waits until it is closed, then reads
  // "config.json" again: on success later runs use the new record, on failure
  // an error dialog is shown and the old record stays. While one settings
  // window is open, it is raised and given the focus instead, and the call
  // returns at once.
  void open_settings();

  // The run parameters as currently typed.
  RunParameters collect_parameters();
  // Confirm: starts a run with the parameters and the current record.
  void on_confirm();
  // Cancel: destroys the window at once, recording nothing.
  void cancel();

 private:
  friend class TopLevelWindow;
  MainWindow(AppContext& ctx, std::function<void(const std::string&)> on_language);
  void build() override;
  void language_changed(const std::string& code) override;
  void on_title_bar_close() override;
  std::string radio_row(const std::string& parent, int pady_below);

  std::function<void(const std::string&)> on_language_;
  bool filled_ = false;
  std::shared_ptr<const ConfigRecord> config_;
  RunStarter start_run_;
  std::weak_ptr<ConfigWindow> settings_;  // the settings window opened from here
  // Tcl variables of the form.
  std::string id_, suffix_, bar_, limit_, analyze_;
};

}  // namespace kd

// The main window: the run form, the Settings, Cancel and Confirm buttons.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/config_file.h"
#include "windows/app_context.h"
#include "windows/look.h"
#include "workflow/run_parameters.h"

namespace kd {

class MainWindow;

// Starts one run for the parameters and the configuration record current
// when Confirm was pressed. It must return at once (the run works on a
// thread of its own).
using RunStarter =
    std::function<void(MainWindow&, const RunParameters&, std::shared_ptr<const ConfigRecord>)>;

class MainWindow : public std::enable_shared_from_this<MainWindow> {
 public:
  // Creates the bare top-level window of one start-up: title, 330 by 580,
  // background, fixed size and the language menu. Choosing a language there
  // calls `on_language` with the code after the window has been destroyed.
  static std::shared_ptr<MainWindow> create(AppContext& ctx,
                                            std::function<void(const std::string&)> on_language);

  // Fills the window with the form once the start-up checks have passed.
  // `config` is the record later runs use until a settings re-read replaces
  // it; `start_run` starts a run on Confirm.
  void fill(std::shared_ptr<const ConfigRecord> config, RunStarter start_run);

  const std::string& window() const { return window_; }
  bool exists() const { return ctx_.tk.exists(window_); }
  AppContext& context() { return ctx_; }
  std::shared_ptr<const ConfigRecord> config() const { return config_; }

  // Sets the current language, destroys the window without recording its
  // position, and reports the choice (the start-up then runs again).
  void change_language(const std::string& code);
  void show_context_menu(int x, int y);

  // Opens the settings window, waits until it is closed, then reads
  // "config.json" again: on success later runs use the new record, on failure
  // an error dialog is shown and the old record stays.
  void open_settings();

  // The run parameters as currently typed.
  RunParameters collect_parameters();
  // Confirm: starts a run with the parameters and the current record.
  void on_confirm();
  // The title-bar close: records the position, then destroys the window.
  void on_close();
  // Cancel: destroys the window at once, recording nothing.
  void cancel();

 private:
  MainWindow(AppContext& ctx, std::function<void(const std::string&)> on_language);
  void create_input_field(const std::string& parent, const std::string& label,
                          const std::string& variable);
  std::string radio_row(const std::string& parent, int pady_below);

  AppContext& ctx_;
  std::function<void(const std::string&)> on_language_;
  std::string window_;
  std::string menu_;
  std::shared_ptr<const ConfigRecord> config_;
  RunStarter start_run_;
  // Tcl variables of the form.
  std::string id_, suffix_, bar_, limit_, analyze_;
};

}  // namespace kd

#include "app/app.h"

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "shell/banner.h"
#include "shell/config_file.h"
#include "shell/files.h"
#include "shell/texts.h"
#include "tk/desktop.h"
#include "tk/gui_thread.h"
#include "windows/config_window.h"
#include "windows/run_launcher.h"
#include "workflow/candle_service_settings.h"
#include "workflow/console.h"
#include "workflow/run.h"

namespace kd {

namespace {

std::string join(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

}  // namespace

std::string position_file(const ConfigRecord& config, bool* is_config_file) {
  if (is_config_file != nullptr) *is_config_file = false;
  auto it = config.find("WINDOW_POS_FILE");
  // A missing key, a value that is not a string and an empty string all take the default; get_ref
  // relies on is_string having been tested first.
  if (it == config.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return DEFAULT_WINDOW_POS_FILE;
  }
  // Writing positions into config.json would rewrite the key's file
  // world-readable and undo a settings save made meanwhile.
  if (same_file(it->get<std::string>(), CONFIG_FILE)) {
    if (is_config_file != nullptr) *is_config_file = true;
    return DEFAULT_WINDOW_POS_FILE;
  }
  return it->get<std::string>();
}

App::App(tk::Interp& tk, tk::Dialogs& dialogs, RunStarter start_run)
    : ctx_{tk, dialogs, nullptr}, start_run_(std::move(start_run)) {}

void App::run() {
  while (start_once() == StartupOutcome::restart) {
  }
}

StartupOutcome App::stop() {
  if (main_) main_->cancel();
  return StartupOutcome::ended;
}

bool App::edit_settings() {
  ConfigWindow::open(ctx_, main_->window())->wait();
  return main_->exists();
}

StartupOutcome App::start_once() {
  write_console(banner_text());
  // Cleared for each start-up: a true left from the last one would turn an ordinary close into
  // another restart, and run() would not end.
  restart_ = false;
  ctx_.positions.reset();
  main_ = MainWindow::create(ctx_, [this](const std::string&) { restart_ = true; });
  // Reads restart_ when called, not here, so a language chosen while the settings window was open
  // is seen.
  auto given_up = [this] { return restart_ ? StartupOutcome::restart : StartupOutcome::ended; };
  const std::string& parent = main_->window();

  if (!std::filesystem::exists(CONFIG_FILE)) {
    if (!ctx_.dialogs.ask_yes_no(parent, tr("missing_config"), tr("config_missing_msg"))) {
      return stop();
    }
    if (!edit_settings()) return given_up();
    // Closing the settings window does not mean the file was saved, so its existence is tested
    // again.
    if (!std::filesystem::exists(CONFIG_FILE)) {
      ctx_.dialogs.show_warning(parent, tr("config_not_saved"), tr("config_not_saved_msg"));
      return stop();
    }
  }

  ConfigRecord config;
  try {
    config = read_config(CONFIG_FILE);
  } catch (const std::exception&) {
    ctx_.dialogs.show_error(parent, tr("config_error"), tr("config_error_msg"));
    return stop();
  }

  std::vector<std::string> missing = missing_keys(config);
  if (!missing.empty()) {
    if (!ctx_.dialogs.ask_yes_no(parent, tr("incomplete_config"),
                                 fill(tr("incomplete_config_msg"), join(missing, ", ")))) {
      return stop();
    }
    if (!edit_settings()) return given_up();
    try {
      // Only readability is tested this time: a key still missing does not stop the start-up, and
      // position_file has a default for its own.
      config = read_config(CONFIG_FILE);
    } catch (const std::exception&) {
      ctx_.dialogs.show_error(parent, tr("error"), tr("error_msg"));
      return stop();
    }
  }

  bool is_config_file = false;
  const std::string positions = position_file(config, &is_config_file);
  if (is_config_file && !told_position_file_) {
    print_step(Step::warning, fill(tr("position_file_is_config"), positions));
    told_position_file_ = true;
  }
  ctx_.positions = std::make_shared<WindowPositionManager>(positions);
  // The record is moved away here, so position_file has to read it beforehand.
  main_->fill(std::make_shared<const ConfigRecord>(std::move(config)), start_run_);
  // The copy gives the wait its own owner of the window object, whatever happens to main_
  // meanwhile.
  auto main = main_;
  ctx_.tk.wait_until([main] { return !main->exists(); });
  return given_up();
}

int run_app() {
  // A closed standard output must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  // Step lines are kept in the working folder too, where the program's
  // other files are.
  log_steps_to(STEP_LOG_FILE);
  // Without a font for its script, the interface would be drawn as boxes
  // without a word of why: English, which every font covers, is readable,
  // and the console says what to install. This comes first, so that even a
  // start-up failure is told in a language that can be read.
  const std::string language(CURRENT_LANG.get());
  if (!tk::installed_font_covers(language)) {
    CURRENT_LANG.set("en");
    print_step(Step::warning, fill(tr("font_missing"), language));
  }
  // A candle service named in the environment is checked before anything
  // else: a bad value is told now, not by every run's failure.
  RunServices services;
  std::string bad_service;
  try {
    services.candles = candle_service_from_environment();
  } catch (const std::exception& e) {
    bad_service = e.what();
    print_step(Step::error, bad_service);
  }
  std::unique_ptr<tk::Interp> tk;
  try {
    tk = std::make_unique<tk::Interp>();
  } catch (const tk::TclError& e) {
    std::fprintf(stderr, "KlineDesk needs a graphical display (X11); none could be opened: %s\n",
                 e.what());
    return 1;
  }
  tk::TkDialogs dialogs(*tk);
  if (!bad_service.empty()) {
    dialogs.show_error("", tr("error"), bad_service);
    return 1;
  }
  tk::GuiThread gui;
  WorkerThreads workers;
  RunLauncher launcher(gui, workers, std::move(services));
  App app(*tk, dialogs, launcher.starter());
  app.run();
  end_runs(*tk, gui, workers);
  return 0;
}

void end_runs(tk::Interp& tk, tk::GuiThread& gui, WorkerThreads& workers) {
  // The windows go now, not when the last run has ended.
  tk.update_idletasks();
  workers.stop_all();
  // Comes before join_all: a run waiting for the GUI thread to do a window operation would
  // otherwise wait for a thread that is itself blocked in the join.
  gui.shutdown();
  workers.join_all();
}

}  // namespace kd

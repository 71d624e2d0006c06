/*
 * Drives the run form in two stages: build() settles the fonts and opens the bare window, and
 * fill() later adds the entries, radio buttons and action buttons. What the user types lives in
 * Tcl variables whose names the object keeps; on_confirm() reads them through collect_parameters()
 * and hands them, with the current configuration record, to the run starter. open_settings() swaps
 * that record for a freshly read one once the settings window has closed. The filled_ flag, set in
 * fill(), decides whether a title-bar close goes through on_close() or simply destroys the window.
 */
#include "windows/main_window.h"

#include "shell/texts.h"
#include "windows/config_window.h"
#include "windows/look.h"
#include "windows/widgets.h"

namespace kd {

namespace {

// The look of the form's labelled entries.
constexpr EntryRowLook ENTRY_ROW{.background = STYLE.bg_color,
                                 .label_font = STYLE.font_medium,
                                 .label_colour = STYLE.text_color,
                                 .entry_font = STYLE.font_medium,
                                 .relief = "solid",
                                 .border_colour = STYLE.secondary_color,
                                 .focus_colour = STYLE.primary_color,
                                 .row_gap = 5,
                                 .label_gap = 0,
                                 .entry_inner_gap = 5};

}  // namespace

std::shared_ptr<MainWindow> MainWindow::create(
    AppContext& ctx, std::function<void(const std::string&)> on_language) {
  return open_window<MainWindow>(ctx, std::move(on_language));
}

MainWindow::MainWindow(AppContext& ctx, std::function<void(const std::string&)> on_language)
    : TopLevelWindow(ctx, ".", MAIN_WINDOW_KEY), on_language_(std::move(on_language)) {}

void MainWindow::build() {
  resolve_fonts(ctx_.tk);
  open_toplevel("main", tr("input_title"), "330x580", STYLE.bg_color, false);
}

void MainWindow::fill(std::shared_ptr<const ConfigRecord> config, RunStarter start_run) {
  tk::Interp& tk = ctx_.tk;
  // The button commands capture this shared pointer, so the object lives at least as long as a
  // command that may still call it.
  auto self = std::static_pointer_cast<MainWindow>(shared_from_this());
  config_ = std::move(config);
  start_run_ = std::move(start_run);

  positions_ = ctx_.positions;
  place_at_stored("380x580");
  filled_ = true;

  // These members hold the names of Tcl variables, not their values. The values set below are the
  // form's defaults: a radio button shows as chosen when its variable equals its -value, so "USDT"
  // preselects spot and "0" preselects no.
  id_ = tk.new_variable();
  suffix_ = tk.new_variable();
  bar_ = tk.new_variable();
  limit_ = tk.new_variable();
  analyze_ = tk.new_variable();
  tk.set_variable(id_, "BTC");
  tk.set_variable(suffix_, "USDT");
  tk.set_variable(bar_, "15m");
  tk.set_variable(limit_, "100");
  tk.set_variable(analyze_, "0");

  std::string title =
      heading_frame(tk, window_, tr("input_title"), LIGHT_HEADING, {"-pady", pad(20, 15)});
  std::string prompt = tk.new_path(title, "prompt");
  tk.call({"label", prompt, "-text", tk.drawn(tr("input_prompt")), "-font", font(STYLE.font_small),
           "-fg", STYLE.light_text, "-bg", STYLE.bg_color});
  tk.call({"pack", prompt});

  std::string content = tk.new_path(window_, "content");
  tk.call({"frame", content, "-bg", STYLE.bg_color});
  tk.call({"pack", content, "-fill", "both", "-expand", 1, "-padx", 30, "-pady", 10});

  auto section_label = [&](const char* key, int above, int below) {
    std::string label = tk.new_path(content, "label");
    tk.call({"label", label, "-text", tk.drawn(tr(key)), "-font", font(STYLE.font_medium), "-fg",
             STYLE.text_color, "-bg", STYLE.bg_color, "-anchor", "w"});
    tk.call({"pack", label, "-fill", "x", "-pady", pad(above, below)});
  };
  // Radio buttons given the same variable form one group: choosing one writes its value there and
  // clears the others.
  auto radio = [&](const std::string& row, const char* key, const std::string& variable,
                   const char* value, int padx) {
    std::string button = tk.new_path(row, "radio");
    tk.call({"radiobutton", button, "-text", tk.drawn(tr(key)), "-variable", variable, "-value",
             value, "-font", font(STYLE.font_medium)});
    // The button has to exist by now, because its -bg is read back to draw the indicator. The
    // pictures are named after size and background, so buttons alike in both share one pair.
    scale_indicator(tk, button, true);
    tk.call({"pack", button, "-side", "left", "-padx", padx});
  };

  labelled_entry(tk, content, tr("symbol_id"), id_, ENTRY_ROW);
  section_label("symbol_type", 10, 5);
  std::string suffix_row = radio_row(content, 10);
  radio(suffix_row, "spot", suffix_, "USDT", 5);
  radio(suffix_row, "swap", suffix_, "USDT-SWAP", 5);
  labelled_entry(tk, content, tr("timeframe"), bar_, ENTRY_ROW);
  labelled_entry(tk, content, tr("limit"), limit_, ENTRY_ROW);
  section_label("analyze", 15, 5);
  std::string analyze_row = radio_row(content, 15);
  radio(analyze_row, "yes", analyze_, "1", 10);
  radio(analyze_row, "no", analyze_, "0", 10);

  std::string buttons = tk.new_path(window_, "buttons");
  tk.call({"frame", buttons, "-bg", STYLE.bg_color});
  // Packed from the bottom ahead of the form, so that a window shorter than
  // its form (a small screen) keeps its buttons.
  tk.call({"pack", buttons, "-side", "bottom", "-before", content, "-fill", "x", "-padx", 30,
           "-pady", pad(10, 20)});
  auto action = [&](std::function<void()> fn) {
    return tk.command(window_, [fn](const tk::Args&) { fn(); });
  };
  // The StyledButton objects may go at the end of fill(): the widget belongs to Tk, and the hover
  // commands hold their own copies of the path and the resting colour.
  StyledButton settings(
      tk, tk.new_path(buttons, "settings"),
      {"-text", tk.drawn(tr("settings")), "-command", action([self] { self->open_settings(); })},
      STYLE.secondary_color);
  tk.call({"pack", settings.path(), "-side", "left"});
  StyledButton confirm(
      tk, tk.new_path(buttons, "confirm"),
      {"-text", tk.drawn(tr("confirm")), "-command", action([self] { self->on_confirm(); })});
  tk.call({"pack", confirm.path(), "-side", "right"});
  StyledButton cancel(
      tk, tk.new_path(buttons, "cancel"),
      {"-text", tk.drawn(tr("cancel")), "-command", action([self] { self->cancel(); })},
      STYLE.secondary_color);
  // Packed to the right after Confirm, so it stands to the left of it; swapping the two pack calls
  // would swap the buttons.
  tk.call({"pack", cancel.path(), "-side", "right", "-padx", 10});
  // Return in any entry of the form (anywhere but on a focused button, which
  // it presses) confirms, as Confirm does.
  bind_dialog_keys([self] { self->on_confirm(); }, nullptr);
  // Comes last, since the size the content asks for is known only when every widget has been
  // packed.
  fit_to_content();
}

std::string MainWindow::radio_row(const std::string& parent, int pady_below) {
  std::string row = ctx_.tk.new_path(parent, "row");
  ctx_.tk.call({"frame", row, "-bg", STYLE.bg_color});
  ctx_.tk.call({"pack", row, "-fill", "x", "-pady", pad(0, pady_below)});
  return row;
}

void MainWindow::language_changed(const std::string& code) {
  // An empty callback is allowed; the choice is then reported to nobody.
  if (on_language_) on_language_(code);
}

void MainWindow::on_title_bar_close() {
  // Until the form is filled, the title-bar close simply ends the start-up.
  if (filled_) {
    on_close();
  } else {
    cancel();
  }
}

void MainWindow::open_settings() {
  tk::Interp& tk = ctx_.tk;
  // One settings window at a time: Settings again brings it to the front.
  if (auto open = settings_.lock(); open && !open->closed() && open->exists()) {
    tk.call({"wm", "deiconify", open->window()});
    tk.call({"raise", open->window()});
    tk.call({"focus", open->window()});
    return;
  }
  auto settings = ConfigWindow::open(ctx_, window_);
  // Stored before wait(), which returns only after the settings window has closed: pressing
  // Settings again meanwhile re-enters this method and must find the open window. The weak pointer
  // does not keep a closed one alive.
  settings_ = settings;
  settings->wait();
  if (!exists()) return;  // the main window went away meanwhile
  try {
    // A new record is made instead of changing the old one, so a run that was handed the old one
    // keeps it unchanged. If reading throws, the assignment never happens and config_ stays as it
    // was.
    config_ = std::make_shared<const ConfigRecord>(read_config(CONFIG_FILE));
  } catch (const std::exception&) {
    ctx_.dialogs.show_error(window_, tr("error"), tr("error_msg"));
  }
}

RunParameters MainWindow::collect_parameters() {
  tk::Interp& tk = ctx_.tk;
  // The values go on as typed, unchecked, with the limit still as text. An untouched form gives
  // "BTC", "USDT", "15m", "100" and false. The order here must match that of RunParameters.
  return RunParameters{tk.get_variable(id_), tk.get_variable(suffix_), tk.get_variable(bar_),
                       tk.get_variable(limit_), tk.get_variable(analyze_) == "1"};
}

void MainWindow::on_confirm() {
  // Before fill() there is no run starter, and the call does nothing.
  if (start_run_) start_run_(*this, collect_parameters(), config_);
}

void MainWindow::cancel() {
  // Bypasses on_close(); a second call, once the window is gone, does nothing.
  if (exists()) ctx_.tk.call({"destroy", window_});
}

}  // namespace kd

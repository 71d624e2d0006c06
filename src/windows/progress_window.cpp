#include "windows/progress_window.h"

#include <stdexcept>

#include "shell/texts.h"
#include "windows/look.h"
#include "windows/widgets.h"

namespace kd {

namespace {

// The window's size on an ordinary screen, and the width at which the
// detail line wraps and the bar's length: the window's width less a margin
// on each side. Each is scaled() to the display.
constexpr int WIDTH = 300;
constexpr int HEIGHT = 320;
constexpr int DETAIL_WRAP_LENGTH = 280;

}  // namespace

std::shared_ptr<ProgressWindow> ProgressWindow::open(AppContext& ctx, const std::string& parent) {
  return open_window<ProgressWindow>(ctx, parent);
}

ProgressWindow::ProgressWindow(AppContext& ctx, std::string parent)
    : TopLevelWindow(ctx, std::move(parent), PROGRESS_WINDOW_KEY) {}

void ProgressWindow::build() {
  tk::Interp& tk = ctx_.tk;
  use_fonts(tk, {STYLE.font_large, STYLE.font_medium, STYLE.font_small});
  open_toplevel("progress", tr("progress_title"),
                std::to_string(scaled(tk, WIDTH)) + "x" + std::to_string(scaled(tk, HEIGHT)),
                STYLE.bg_color, false);
  place("");

  heading_frame(tk, window_, tr("progress_title"), LIGHT_HEADING, {"-pady", pad(15, 10)});

  progress_bar_ = tk.new_path(window_, "bar");
  tk.call({"ttk::progressbar", progress_bar_, "-orient", "horizontal", "-length",
           scaled(tk, DETAIL_WRAP_LENGTH), "-mode", "determinate", "-maximum", 100, "-value", 0});
  tk.call({"pack", progress_bar_, "-pady", 10});

  auto label = [&](const char* stem, const std::string& text, const FontSpec& spec,
                   const char* colour) {
    std::string path = tk.new_path(window_, stem);
    tk.call({"label", path, "-text", tk.drawn(text), "-font", font(spec), "-fg", colour, "-bg",
             STYLE.bg_color});
    tk.call({"pack", path, "-pady", 5});
    return path;
  };
  status_label_ = label("status", tr("ready"), STYLE.font_large, STYLE.text_color);
  detail_label_ = label("detail", "", STYLE.font_small, STYLE.light_text);
  // A failure's message can be long: it wraps inside the window, which
  // grows in height to show it whole.
  tk.call({detail_label_, "configure", "-wraplength", scaled(tk, DETAIL_WRAP_LENGTH), "-justify",
           "center"});
  percent_label_ = label("percent", "0%", STYLE.font_medium, STYLE.primary_color);
  shown_ = {tr("ready"), "", 0};
  reported_ = shown_;
  pace_ = std::make_unique<tk::FramePace>(tk, window_, [this] { show_report(); });

  tk.call({"wm", "attributes", window_, "-topmost", 1});
  // Fitting now would map the window at once and keep the run that opened
  // it waiting for the window manager.
  fit_to_content_when_idle();
}

void ProgressWindow::update(const std::string& status, const std::string& detail, int percent) {
  require_window("progress_title");
  // A run reports thousands of times a second: the window keeps the last
  // report and shows it once per frame, as the display would anyway.
  reported_ = {status, detail, percent};
  pace_->changed();
}

void ProgressWindow::show_report() {
  tk::Interp& tk = ctx_.tk;
  // Only what changed is configured: a label that is configured lays out
  // its text again.
  if (reported_.status != shown_.status) {
    tk.call({status_label_, "configure", "-text", tk.drawn(reported_.status)});
  }
  const bool longer = reported_.detail.size() > shown_.detail.size();
  if (reported_.detail != shown_.detail) {
    tk.call({detail_label_, "configure", "-text",
             tk.drawn(reported_.detail, font(STYLE.font_small), scaled(tk, DETAIL_WRAP_LENGTH))});
  }
  if (reported_.percent != shown_.percent) {
    tk.call({progress_bar_, "configure", "-value", reported_.percent});
    tk.call({percent_label_, "configure", "-text", std::to_string(reported_.percent) + "%"});
  }
  shown_ = reported_;
  // A longer detail (a failure's message) may need a taller window.
  if (longer) {
    fit_to_content();  // lays out what is pending, too
  } else {
    tk.update_idletasks();
  }
}

}  // namespace kd

#include "windows/progress_window.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

#include "shell/texts.h"
#include "tk/shaping.h"
#include "windows/look.h"
#include "windows/widgets.h"

namespace kd {

namespace {

// The window's size on an ordinary screen, and the width at which the
// status and detail lines wrap and the bar's length: the window's width
// less a margin on each side. Each is scaled() to the display.
constexpr int WIDTH = 300;
constexpr int HEIGHT = 320;
constexpr int WRAP_LENGTH = 280;

// The space above and below each line of the window.
constexpr int TITLE_PAD_ABOVE = 15, TITLE_PAD_BELOW = 10;
constexpr int BAR_PAD = 10;
constexpr int LABEL_PAD = 5;

// A status keeps at least this many lines, where it has them, when the
// status and the detail together do not fit.
constexpr int STATUS_LINES_KEPT = 2;

int number(tk::Interp& tk, const std::vector<tk::Word>& words) {
  return std::stoi(tk.call(words));
}

// The drawn width of a text in `font`.
std::function<int(const std::string&)> width_in(tk::Interp& tk, const tk::Word& font) {
  return [&tk, font](const std::string& text) {
    return number(tk, {"font", "measure", font, text});
  };
}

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

  heading_frame(tk, window_, tr("progress_title"), LIGHT_HEADING,
                {"-pady", pad(TITLE_PAD_ABOVE, TITLE_PAD_BELOW)});

  progress_bar_ = tk.new_path(window_, "bar");
  tk.call({"ttk::progressbar", progress_bar_, "-orient", "horizontal", "-length",
           scaled(tk, WRAP_LENGTH), "-mode", "determinate", "-maximum", 100, "-value", 0});
  tk.call({"pack", progress_bar_, "-pady", BAR_PAD});

  auto label = [&](const char* stem, const std::string& text, const FontSpec& spec,
                   const char* colour) {
    std::string path = tk.new_path(window_, stem);
    tk.call({"label", path, "-text", tk.drawn(text), "-font", font(spec), "-fg", colour, "-bg",
             STYLE.bg_color});
    tk.call({"pack", path, "-pady", LABEL_PAD});
    return path;
  };
  status_label_ = label("status", tr("ready"), STYLE.font_large, STYLE.text_color);
  detail_label_ = label("detail", "", STYLE.font_small, STYLE.light_text);
  // A long status or detail (a failure's message) wraps inside the window,
  // which keeps its size: see show_texts().
  for (const std::string& text_label : {status_label_, detail_label_}) {
    tk.call(
        {text_label, "configure", "-wraplength", scaled(tk, WRAP_LENGTH), "-justify", "center"});
  }
  percent_label_ = label("percent", "0%", STYLE.font_medium, STYLE.primary_color);
  shown_ = {tr("ready"), "", 0};
  reported_ = shown_;
  pace_ = std::make_unique<tk::FramePace>(tk, window_, [this] { show_report(); });

  tk.call({"wm", "attributes", window_, "-topmost", 1});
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
  if (reported_.status != shown_.status || reported_.detail != shown_.detail) {
    show_texts(reported_.status, reported_.detail);
  }
  if (reported_.percent != shown_.percent) {
    tk.call({progress_bar_, "configure", "-value", reported_.percent});
    tk.call({percent_label_, "configure", "-text", std::to_string(reported_.percent) + "%"});
  }
  shown_ = reported_;
  tk.update_idletasks();
}

int ProgressWindow::text_room() {
  tk::Interp& tk = ctx_.tk;
  // Lays out the window's lines; a new window reports the size it was
  // given only once this has run.
  tk.update_idletasks();
  // The height the window was given (cut to the work area), which it keeps.
  int width = 0, height = 0;
  if (std::sscanf(tk.call({"wm", "geometry", window_}).c_str(), "%dx%d", &width, &height) != 2) {
    return 0;
  }
  // What the window's lines ask for, less the two text labels: the title,
  // the bar, the percent and every space between them.
  const int others = number(tk, {"winfo", "reqheight", window_}) -
                     number(tk, {"winfo", "reqheight", status_label_}) -
                     number(tk, {"winfo", "reqheight", detail_label_});
  // A label's own border and padding around its text.
  const auto frame_of = [&](const std::string& text_label) {
    int frame = 0;
    for (const char* option : {"-borderwidth", "-pady", "-highlightthickness"}) {
      frame += 2 * tk.pixels(tk.call({text_label, "cget", option}));
    }
    return frame;
  };
  return height - others - frame_of(status_label_) - frame_of(detail_label_);
}

void ProgressWindow::show_texts(const std::string& status, const std::string& detail) {
  tk::Interp& tk = ctx_.tk;
  const int wrap = scaled(tk, WRAP_LENGTH);
  const tk::Word status_font = font(STYLE.font_large), detail_font = font(STYLE.font_small);
  const auto status_width = width_in(tk, status_font), detail_width = width_in(tk, detail_font);
  const int status_line = number(tk, {"font", "metrics", status_font, "-linespace"});
  const int detail_line = number(tk, {"font", "metrics", detail_font, "-linespace"});
  const int room = text_room();
  const int status_lines = tk::wrapped_line_count(status, wrap, status_width);
  const int detail_lines = detail.empty() ? 0 : tk::wrapped_line_count(detail, wrap, detail_width);
  std::string shown_status = status, shown_detail = detail;
  if (status_lines * status_line + detail_lines * detail_line > room) {
    // Too long for the window: the status keeps a few lines (all that
    // leave the detail room enough for itself, where they fit), the detail
    // what is left, each cut with an ellipsis.
    const int most = std::max(1, (room - (detail_lines > 0 ? detail_line : 0)) / status_line);
    const int beside_detail = (room - detail_lines * detail_line) / status_line;
    const int kept =
        std::min({status_lines, most, std::max(std::min(STATUS_LINES_KEPT, most), beside_detail)});
    shown_status = tk::cut_to_lines(status, wrap, kept, status_width);
    shown_detail =
        tk::cut_to_lines(detail, wrap, (room - kept * status_line) / detail_line, detail_width);
  }
  tk.call({status_label_, "configure", "-text", tk.drawn(shown_status, status_font, wrap)});
  tk.call({detail_label_, "configure", "-text", tk.drawn(shown_detail, detail_font, wrap)});
}

}  // namespace kd

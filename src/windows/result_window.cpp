#include "windows/result_window.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "shell/files.h"
#include "shell/strings.h"
#include "shell/texts.h"
#include "tk/desktop.h"
#include "tk/shaping.h"
#include "tk/tuning.h"
#include "windows/chart_window.h"
#include "windows/look.h"
#include "windows/widgets.h"
#include "workflow/console.h"
#include "workflow/local_time_text.h"
#include "workflow/result_report.h"

namespace kd {

namespace {

constexpr const char* BACKGROUND = "#0a0a12";
constexpr const char* GREEN = "#00ff00";
constexpr const char* GREY = "#aaaaaa";
constexpr const char* DARK_GREEN = "#005500";
constexpr FontSpec TITLE_FONT{"Consolas", 14, true};
constexpr FontSpec SUBTITLE_FONT{"Consolas", 10};
constexpr FontSpec TERMINAL_FONT{"Consolas", 11};
constexpr FontSpec BUTTON_FONT{"Consolas", 10};

// The tag of the line ends the terminal inserts itself (where a long line is
// broken, and between the lines of a shaped paragraph): copied text leaves
// them out.
constexpr const char* WRAP_BREAK = "wrap_break";

// A text widget's index "line.char" as numbers, for comparing.
std::pair<long, long> position_of(const std::string& index) {
  const std::size_t dot = index.find('.');
  return {std::stol(index.substr(0, dot)), std::stol(index.substr(dot + 1))};
}

}  // namespace

std::shared_ptr<ResultWindow> ResultWindow::open(AppContext& ctx, const std::string& parent,
                                                 std::string data_file) {
  return open_window<ResultWindow>(ctx, parent, std::move(data_file));
}

ResultWindow::ResultWindow(AppContext& ctx, std::string parent, std::string data_file)
    : TopLevelWindow(ctx, std::move(parent), RESULT_WINDOW_KEY),
      data_file_(std::move(data_file)),
      opened_at_(std::time(nullptr)),
      model_(tk::tuning::TERMINAL_LONG_LINE) {}

void ResultWindow::build() {
  tk::Interp& tk = ctx_.tk;
  auto self = std::static_pointer_cast<ResultWindow>(shared_from_this());
  use_fonts(tk, {TITLE_FONT, SUBTITLE_FONT, TERMINAL_FONT, BUTTON_FONT});
  // The terminal, a text widget, takes TkFixedFont before the font it is given.
  tk::keep_fonts_loaded(tk, {"TkFixedFont"});
  open_toplevel("result", tr("analyze_title"), "1000x700", BACKGROUND, true);
  place_cascaded("1000x700");

  // The scroll bar is packed first: it runs along the whole right edge.
  std::string scrollbar = tk.new_path(window_, "scroll");
  terminal_ = tk.new_path(window_, "terminal");
  tk.call({"ttk::scrollbar", scrollbar, "-orient", "vertical", "-command",
           tk::Word::list({terminal_, "yview"})});
  tk.call({"pack", scrollbar, "-side", "right", "-fill", "y"});

  std::string title =
      heading_frame(tk, window_, "≡ " + tr("analyze_title") + " ≡", {TITLE_FONT, GREEN, BACKGROUND},
                    {"-fill", "x", "-pady", pad(10, 5)});
  std::string subtitle = tk.new_path(title, "subtitle");
  std::string now = local_time_text(static_cast<std::int64_t>(opened_at_) * 1000);
  const std::string name = base_name(data_file_);
  std::string subtitle_text = concat({tr("data"), ": ", name, " | ", now});
  // Shaped for right-to-left display, the file name and the time each keep
  // their own order and their place between the separators.
  if (tk::has_right_to_left(subtitle_text)) {
    subtitle_text = concat({tr("data"), ": ", tk::isolated(name), " | ", tk::isolated(now)});
  }
  tk.call({"label", subtitle, "-text", tk.drawn(subtitle_text), "-font", font(SUBTITLE_FONT), "-fg",
           GREY, "-bg", BACKGROUND});
  tk.call({"pack", subtitle, "-pady", 5});

  tk.call({"text",
           terminal_,
           "-wrap",
           "word",
           "-padx",
           10,
           "-pady",
           10,
           "-bd",
           0,
           "-highlightthickness",
           0,
           "-font",
           font(TERMINAL_FONT),
           "-fg",
           GREEN,
           "-bg",
           BACKGROUND,
           "-insertbackground",
           GREEN,
           "-selectbackground",
           DARK_GREEN,
           "-selectforeground",
           "#ffffff",
           "-yscrollcommand",
           follow_view(scrollbar)});

  std::string separator = tk.new_path(window_, "separator");
  tk.call({"frame", separator, "-height", 1, "-bg", DARK_GREEN});

  std::string buttons = tk.new_path(window_, "buttons");
  tk.call({"frame", buttons, "-bg", BACKGROUND});
  // The button row and the separator are packed from the bottom before the
  // terminal takes the rest, so that a tall terminal never pushes them out.
  tk.call({"pack", buttons, "-side", "bottom", "-fill", "x", "-padx", 20, "-pady", pad(0, 10)});
  tk.call({"pack", separator, "-side", "bottom", "-fill", "x", "-padx", 20, "-pady", 5});
  // The buttons of the terminal's look, packed from the right: Save, then
  // the chart of this run's file beside it.
  const auto button = [&](const char* name, const std::string& text, tk::Callback on_press) {
    std::string path = tk.new_path(buttons, name);
    tk.call({"button",
             path,
             "-text",
             tk.drawn(text),
             "-font",
             font(BUTTON_FONT),
             "-bg",
             "#003300",
             "-fg",
             GREEN,
             "-activebackground",
             DARK_GREEN,
             "-activeforeground",
             "#ffffff",
             "-relief",
             "flat",
             "-bd",
             0,
             "-highlightthickness",
             2,
             "-highlightbackground",
             BACKGROUND,
             "-highlightcolor",
             GREEN,
             "-command",
             tk.command(window_, std::move(on_press))});
    tk.call({"pack", path, "-side", "right", "-padx", 5});
    return path;
  };
  button("save", tr("save_data"), [self](const tk::Args&) { self->save_result(); });
  std::string chart = button("chart", tr("chart"), [self](const tk::Args&) {
    ChartWindow::open(self->ctx_, self->data_file_);
  });
  tk.call({chart, "configure", "-image", chart_icon(tk), "-compound", "left"});

  tk.call({"pack", terminal_, "-fill", "both", "-expand", 1, "-padx", 10, "-pady", pad(0, 10)});

  // A notice looks like the markers, but a report keeps it.
  for (auto [tag, colour] :
       {std::pair{"system", GREY}, std::pair{"notice", GREY}, std::pair{"data", GREEN},
        std::pair{"warning", "#ffff00"}, std::pair{"alert", "#ff0000"}}) {
    tk.call({terminal_, "tag", "configure", tag, "-foreground", colour});
  }
  // Lines of a right-to-left paragraph stand at the right edge.
  tk.call({terminal_, "tag", "configure", "right_to_left", "-justify", "right"});
  // Every change to a text widget makes Tk lay out and redraw it when the
  // event loop is next idle, which between two hand-overs it always is: the
  // pieces of a frame therefore go in together, scrolled to and drawn once.
  pace_ = std::make_unique<tk::FramePace>(tk, window_, [this] { show_for_a_slice(); });
  next_slice_ = tk.command(window_, [self](const tk::Args&) {
    self->slice_timer_.clear();
    self->show_for_a_slice();
  });
  // Copying gives the text as it arrived: the terminal's own line breaks
  // left out and shaped paragraphs in their logical order. The widget's own
  // bindings run first, so the clipboard they fill is filled again here.
  tk.call({"bindtags", terminal_, tk::Word::list({"Text", terminal_, window_, "all"})});
  tk.call({"bind", terminal_, "<<Copy>>",
           tk.command(window_, [self](const tk::Args&) { self->copy_selection(); })});
  tk.call({"selection", "handle", "-selection", "PRIMARY", terminal_,
           tk.command_with_result(window_, [self](const tk::Args& args) {
             // Tk asks for up to `count` characters from `offset` on.
             if (args.size() != 2) return std::string();
             const std::string text = self->selected_text();
             std::size_t begin = 0;
             for (long skip = std::stol(args[0]); skip > 0 && begin < text.size(); --skip) {
               begin = next_character(text, begin);
             }
             std::size_t end = begin;
             for (long take = std::stol(args[1]); take > 0 && end < text.size(); --take) {
               end = next_character(text, end);
             }
             return text.substr(begin, end - begin);
           })});
  tk.call({"bind", terminal_, "<Configure>",
           tk.command(window_, [self](const tk::Args&) { self->rewrap_if_resized(); })});
  tk.on_destroy(window_, [&tk, self] {
    for (std::string* timer : {&self->rewrap_timer_, &self->slice_timer_}) {
      if (!timer->empty()) tk.call({"after", "cancel", *timer});
      timer->clear();
    }
  });
  fit_to_content();
  replay();
}

void ResultWindow::replay() {
  forget_shown();
  if (model_.empty()) return;
  show_for_a_slice();
}

void ResultWindow::forget_shown() {
  model_.restart();
  shaped_.clear();
  broken_at_width_ = 0;
  emptying_ = false;
}

void ResultWindow::refill() {
  emptying_ = true;
  show_for_a_slice();
}

void ResultWindow::show_for_a_slice() {
  if (!exists()) return;
  tk::Interp& tk = ctx_.tk;
  const bool done = show_until(std::chrono::steady_clock::now() + slice_);
  tk.call({terminal_, "see", "end"});
  tk.update_idletasks();
  // The rest goes in later slices, with the event loop (and every other
  // window) served in between.
  if (!done && slice_timer_.empty()) slice_timer_ = tk.call({"after", 1, next_slice_});
}

void ResultWindow::show_pending() {
  show_until(std::chrono::steady_clock::time_point::max());
}

bool ResultWindow::show_until(std::chrono::steady_clock::time_point deadline) {
  if (!exists() || (!emptying_ && !model_.has_pending())) return true;
  tk::Interp& tk = ctx_.tk;
  set_state(true);
  // Nothing is shown before the terminal is empty: a piece that arrives
  // meanwhile is kept, and shown with all the others once it is.
  if (emptying_ && !empty_until(deadline)) {
    set_state(editable_);
    return false;
  }
  // One insert for many pieces: text and tag pairs follow one another, and
  // neighbours of the same tag are joined into one text, which Tk inserts
  // much faster than many short ones.
  for (auto batch = model_.next_batch(); !batch.runs.empty(); batch = model_.next_batch()) {
    std::vector<tk::Word> words = {terminal_, "insert", "end"};
    for (const auto& run : batch.runs) {
      words.emplace_back(run.text);
      words.emplace_back(run.tag);
    }
    tk.call(words);
    shape_completed_lines();
    if (batch.long_line) break_long_line();
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  set_state(editable_);
  return !model_.has_pending();
}

bool ResultWindow::empty_until(std::chrono::steady_clock::time_point deadline) {
  tk::Interp& tk = ctx_.tk;
  // "end" is the line after the terminal's last one.
  int end = std::stoi(tk.call({terminal_, "index", "end"}));
  while (end > 1) {
    const int from = std::max(1, end - static_cast<int>(tk::tuning::TERMINAL_EMPTY_LINES));
    // Deleting from a line's start to the end takes the line end before it
    // as well: the lines before `from` keep their text and their layout.
    tk.call({terminal_, "delete", std::to_string(from) + ".0", "end"});
    // A shaped paragraph that lost any of its lines is not copied whole any
    // more.
    auto cut = shaped_.lower_bound(from);
    if (cut != shaped_.begin() && std::prev(cut)->second.last_line >= from) --cut;
    shaped_.erase(cut, shaped_.end());
    end = from;
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  if (end > 1) return false;
  forget_shown();
  return true;
}

void ResultWindow::set_state(bool editable) {
  const char* state = editable ? "normal" : "disabled";
  if (ctx_.tk.call({terminal_, "cget", "-state"}) != state) {
    ctx_.tk.call({terminal_, "configure", "-state", state});
  }
}

void ResultWindow::break_long_line() {
  tk::Interp& tk = ctx_.tk;
  std::string start = tk.call({terminal_, "index", "end-1c display linestart"});
  std::size_t kept = 0;
  if (tk.call({terminal_, "compare", start, ">", "end-1c linestart"}) == "1") {
    kept = std::stoul(tk.call({terminal_, "count", "-chars", "end-1c linestart", start}));
    // The line break takes the place of the wrap: the display lines before
    // it keep their text, and Tk never lays them out again.
    tk.call({terminal_, "insert", start, "\n", WRAP_BREAK});
    broken_at_width_ = std::stoi(tk.call({"winfo", "width", terminal_}));
  }
  // A line without a wrap yet (a terminal narrower than a character, or not
  // laid out) is tried again after another TERMINAL_LONG_LINE bytes.
  model_.line_broken(kept);
  shape_completed_lines();
}

void ResultWindow::shape_completed_lines() {
  tk::Interp& tk = ctx_.tk;
  // The completed lines are the ones right above the terminal's last line,
  // in order; shaping one changes only the lines below it, so they are
  // shaped from the last up.
  const auto completed = model_.take_completed();
  std::optional<int> last;  // asked for only when a line needs shaping
  for (std::size_t i = completed.size(); i-- > 0;) {
    std::string text;
    for (const auto& piece : completed[i]) text += piece.text;
    if (!tk::has_right_to_left(text)) continue;
    if (!last) last = std::stoi(tk.call({terminal_, "index", "end-1c"}));
    const int number = *last - static_cast<int>(completed.size() - i);
    if (number >= 1) shape_line(number, completed[i], text);
  }
}

void ResultWindow::shape_line(int number, const std::vector<tk::TaggedText>& line,
                              const std::string& text) {
  tk::Interp& tk = ctx_.tk;
  const int terminal_width = std::stoi(tk.call({"winfo", "width", terminal_}));
  // The text area: the widget less its padding on both sides. A terminal
  // not laid out yet is as good as unbounded; it is shaped again once it
  // has its size.
  int width = terminal_width - 2 * std::stoi(tk.call({terminal_, "cget", "-padx"}));
  if (width < 50) width = 0;
  const std::string font = tk.call({terminal_, "cget", "-font"});
  const auto lines = tk::visual_lines(line, width, [&](const std::string& drawn) {
    return std::stoi(tk.call({"font", "measure", font, drawn}));
  });
  const std::string direction = tk::reads_right_to_left(text) ? "right_to_left" : "";
  const std::string start = std::to_string(number) + ".0";
  std::vector<tk::Word> words = {terminal_, "insert", start};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      words.insert(words.end(),
                   {"\n", direction.empty() ? tk::Word::list({WRAP_BREAK})
                                            : tk::Word::list({direction, WRAP_BREAK})});
    }
    for (const auto& piece : lines[i]) {
      words.emplace_back(piece.text);
      words.push_back(direction.empty() ? tk::Word(piece.tag)
                                        : tk::Word::list({piece.tag, direction}));
    }
  }
  tk.call({terminal_, "delete", start, start + " lineend"});
  if (words.size() > 3) tk.call(words);
  shaped_[number] = {number + static_cast<int>(lines.size()) - 1, text};
  broken_at_width_ = terminal_width;
}

void ResultWindow::rewrap_if_resized() {
  tk::Interp& tk = ctx_.tk;
  if (broken_at_width_ == 0 || !rewrap_timer_.empty()) return;
  if (std::stoi(tk.call({"winfo", "width", terminal_})) == broken_at_width_) return;
  auto self = std::static_pointer_cast<ResultWindow>(shared_from_this());
  rewrap_timer_ = tk.call({"after", static_cast<int>(tk::tuning::TERMINAL_REWRAP_DELAY.count()),
                           tk.command(window_, [self](const tk::Args&) {
                             self->rewrap_timer_.clear();
                             if (self->exists()) self->refill();
                           })});
}

std::string ResultWindow::follow_view(const std::string& scrollbar) {
  // The scroll bar takes the newest view at most every SCROLL_BAR_PACE;
  // the text itself is still redrawn at once.
  struct Follow {
    std::string first = "0";
    std::string last = "1";
    std::string timer;
  };
  tk::Interp& tk = ctx_.tk;
  auto follow = std::make_shared<Follow>();
  std::string apply = tk.command(window_, [&tk, follow, scrollbar](const tk::Args&) {
    follow->timer.clear();
    tk.call({scrollbar, "set", follow->first, follow->last});
  });
  tk.on_destroy(window_, [&tk, follow] {
    if (!follow->timer.empty()) tk.call({"after", "cancel", follow->timer});
  });
  return tk.command(window_, [&tk, follow, apply](const tk::Args& args) {
    if (args.size() != 2) return;
    follow->first = args[0];
    follow->last = args[1];
    if (follow->timer.empty())
      follow->timer =
          tk.call({"after", static_cast<int>(tk::tuning::SCROLL_BAR_PACE.count()), apply});
  });
}

void ResultWindow::append(const std::string& text, const std::string& tag) {
  require_window("analyze_title");
  model_.append(text, tag);
  // Appending makes the terminal editable, as it is while an answer
  // arrives.
  editable_ = true;
  pace_->changed();
}

void ResultWindow::begin() {
  require_window("analyze_title");
  if (slice_timer_.empty()) show_pending();
  complete_ = false;
  editable_ = true;
  set_state(true);
}

void ResultWindow::piece(const std::string& text) {
  append(text, std::string(stream_tag(text)));
}

void ResultWindow::line(Line kind, const std::string& text) {
  switch (kind) {
    case Line::marker:
      return append(text, "system");
    case Line::warning:
      return append(text, "warning");
    case Line::failure:
      return append(text, "alert");
    case Line::notice:
      return append(text, "notice");
  }
}

void ResultWindow::end() {
  require_window("analyze_title");
  complete_ = true;
  editable_ = false;
  // While the terminal is being filled again after a resize, the last slice
  // makes it read-only; otherwise what is left of the last frame goes in
  // now.
  if (!slice_timer_.empty()) return;
  show_pending();
  set_state(false);
}

void ResultWindow::save_result() {
  std::string name = report_file_name(data_file_);
  try {
    write_file_atomically(
        name, report_text(report_body(), data_file_, std::time(nullptr), complete_), 0666);
  } catch (const std::exception& e) {
    ctx_.dialogs.show_error(window_, tr("save_failed"), tr("save_failed") + ":\n" + e.what());
    return;
  }
  log_file_written(name);
  ctx_.dialogs.show_info(window_, tr("save_success"), tr("save_success") + ":\n" + name);
}

std::string ResultWindow::text_between(const std::string& from, const std::string& to) {
  tk::Interp& tk = ctx_.tk;
  const std::string first = tk.call({terminal_, "index", from});
  const std::string last = tk.call({terminal_, "index", to});
  // What is left out or given in its logical order, as (start, end, text
  // instead) in the order of the terminal.
  struct Change {
    std::string start, end, text;
  };
  std::vector<Change> changes;
  std::istringstream breaks(tk.call({terminal_, "tag", "ranges", WRAP_BREAK}));
  for (std::string start, end; breaks >> start >> end;) changes.push_back({start, end, ""});
  for (const auto& [line, paragraph] : shaped_) {
    const std::string start = std::to_string(line) + ".0";
    const std::string end =
        tk.call({terminal_, "index", std::to_string(paragraph.last_line) + ".0 lineend"});
    if (position_of(start) >= position_of(first) && position_of(end) <= position_of(last)) {
      changes.push_back({start, end, paragraph.text});
    }
  }
  std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
    return position_of(a.start) < position_of(b.start);
  });
  std::string text;
  std::string at = first;
  for (const Change& change : changes) {
    // A break inside a paragraph given whole, or outside the range, is
    // passed over.
    if (position_of(change.start) < position_of(at) ||
        position_of(change.end) > position_of(last)) {
      continue;
    }
    text += tk.call({terminal_, "get", at, change.start});
    text += change.text;
    at = change.end;
  }
  text += tk.call({terminal_, "get", at, last});
  return text;
}

void ResultWindow::copy_selection() {
  const std::string text = selected_text();
  if (text.empty()) return;
  tk::Interp& tk = ctx_.tk;
  tk.call({"clipboard", "clear", "-displayof", terminal_});
  tk.call({"clipboard", "append", "-displayof", terminal_, "--", text});
}

std::string ResultWindow::selected_text() {
  tk::Interp& tk = ctx_.tk;
  if (!exists() || tk.call({terminal_, "tag", "ranges", "sel"}).empty()) return "";
  return text_between("sel.first", "sel.last");
}

std::string ResultWindow::report_body() const {
  return model_.text_without("system");
}

}  // namespace kd

#include "windows/result_window.h"

#include <ctime>
#include <optional>
#include <stdexcept>

#include "shell/files.h"
#include "shell/strings.h"
#include "shell/texts.h"
#include "tk/shaping.h"
#include "windows/chart_window.h"
#include "windows/look.h"
#include "windows/widgets.h"
#include "workflow/candle_csv.h"
#include "workflow/console.h"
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

// Tk lays out a whole logical line of a text widget again whenever text is
// added to it or the view moves within it, so a paragraph that a model sends
// without line breaks would make every frame cost more than the one before
// (a 90 KB line takes a quarter of a second per frame). Once the terminal's
// last line holds this many bytes, it is ended where its last display line
// begins: the wrapping looks the same, and every line stays short.
constexpr std::size_t kLongLine = 2048;

}  // namespace

std::shared_ptr<ResultWindow> ResultWindow::open(AppContext& ctx, const std::string& parent,
                                                 std::string result_text, std::string data_file) {
  return open_window<ResultWindow>(ctx, parent, std::move(result_text), std::move(data_file));
}

ResultWindow::ResultWindow(AppContext& ctx, std::string parent, std::string result_text,
                           std::string data_file)
    : TopLevelWindow(ctx, std::move(parent), RESULT_WINDOW_KEY),
      full_result_(std::move(result_text)),
      data_file_(std::move(data_file)),
      opened_at_(std::time(nullptr)) {}

void ResultWindow::build() {
  tk::Interp& tk = ctx_.tk;
  auto self = std::static_pointer_cast<ResultWindow>(shared_from_this());
  open_toplevel("result", tr("analyze_title"), "1000x700", BACKGROUND, true);
  place("1000x700");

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
  tk.call({"label", subtitle, "-text", subtitle_text, "-font", font(SUBTITLE_FONT), "-fg", GREY,
           "-bg", BACKGROUND});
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
             text,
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

  for (auto [tag, colour] : {std::pair{"system", GREY}, std::pair{"data", GREEN},
                             std::pair{"warning", "#ffff00"}, std::pair{"alert", "#ff0000"}}) {
    tk.call({terminal_, "tag", "configure", tag, "-foreground", colour});
  }
  // Lines of a right-to-left paragraph stand at the right edge.
  tk.call({terminal_, "tag", "configure", "right_to_left", "-justify", "right"});
  // Every change to a text widget makes Tk lay out and redraw it when the
  // event loop is next idle, which between two hand-overs it always is: the
  // pieces of a frame therefore go in together, scrolled to and drawn once.
  pace_ = std::make_unique<tk::FramePace>(tk, window_, [this, &tk] {
    show_pending();
    tk.call({terminal_, "see", "end"});
    tk.update_idletasks();
  });
  tk.call({"bind", terminal_, "<Configure>",
           tk.command(window_, [self](const tk::Args&) { self->rewrap_if_resized(); })});
  tk.on_destroy(window_, [&tk, self] {
    if (!self->rewrap_timer_.empty()) tk.call({"after", "cancel", self->rewrap_timer_});
    self->rewrap_timer_.clear();
  });
  fit_to_content();
  replay();
}

void ResultWindow::replay() {
  shown_ = 0;
  break_at_ = kLongLine;
  broken_at_width_ = 0;
  open_line_.clear();
  completed_.clear();
  if (content_.empty()) return;
  show_pending();
  ctx_.tk.call({terminal_, "see", "end"});
}

void ResultWindow::show_pending() {
  if (shown_ == content_.size() || !exists()) return;
  tk::Interp& tk = ctx_.tk;
  if (tk.call({terminal_, "cget", "-state"}) != "normal") {
    tk.call({terminal_, "configure", "-state", "normal"});
  }
  // One insert for many pieces: text and tag pairs follow one another, and
  // neighbours of the same tag are joined into one text, which Tk inserts
  // much faster than many short ones.
  std::vector<tk::Word> words = {terminal_, "insert", "end"};
  std::string run;
  const std::string* run_tag = nullptr;
  const auto end_run = [&] {
    if (run_tag == nullptr) return;
    words.emplace_back(run);
    words.emplace_back(*run_tag);
    run.clear();
    run_tag = nullptr;
  };
  const auto insert = [&] {
    end_run();
    if (words.size() == 3) return;
    tk.call(words);
    words.erase(words.begin() + 3, words.end());
    shape_completed_lines();
  };
  for (; shown_ < content_.size(); ++shown_) {
    const auto& [text, tag] = content_[shown_];
    if (run_tag != nullptr && *run_tag != tag) end_run();
    run_tag = &tag;
    std::string_view rest = text;
    do {
      // A long piece goes in parts, so that no line grows far beyond
      // kLongLine before it is broken.
      std::size_t size = whole_characters(rest, kLongLine);
      std::string_view part = rest.substr(0, size > 0 ? size : kLongLine);
      rest.remove_prefix(part.size());
      run += part;
      follow_lines(part, tag);
      if (part.find('\n') != std::string_view::npos) break_at_ = kLongLine;
      if (open_line_bytes() >= break_at_) {
        insert();
        break_long_line();
        run_tag = &tag;
      }
    } while (!rest.empty());
  }
  insert();
  if (!editable_) tk.call({terminal_, "configure", "-state", "disabled"});
}

void ResultWindow::break_long_line() {
  tk::Interp& tk = ctx_.tk;
  std::string start = tk.call({terminal_, "index", "end-1c display linestart"});
  if (tk.call({terminal_, "compare", start, ">", "end-1c linestart"}) == "1") {
    const std::size_t kept =
        std::stoul(tk.call({terminal_, "count", "-chars", "end-1c linestart", start}));
    // The line break takes the place of the wrap: the display lines before
    // it keep their text, and Tk never lays them out again.
    tk.call({terminal_, "insert", start, "\n"});
    completed_.push_back(split_open_line(kept));
    shape_completed_lines();
    broken_at_width_ = std::stoi(tk.call({"winfo", "width", terminal_}));
  }
  // The line has no wrap yet (a terminal narrower than a character, or not
  // laid out): it is tried again after another kLongLine bytes.
  break_at_ = open_line_bytes() + kLongLine;
}

std::size_t ResultWindow::open_line_bytes() const {
  std::size_t bytes = 0;
  for (const auto& piece : open_line_) bytes += piece.text.size();
  return bytes;
}

void ResultWindow::follow_lines(std::string_view part, const std::string& tag) {
  while (true) {
    const std::size_t newline = part.find('\n');
    std::string_view segment = part.substr(0, newline);
    if (!segment.empty()) {
      if (open_line_.empty() || open_line_.back().tag != tag) open_line_.push_back({"", tag});
      open_line_.back().text += segment;
    }
    if (newline == std::string_view::npos) return;
    completed_.push_back(std::move(open_line_));
    open_line_.clear();
    part.remove_prefix(newline + 1);
  }
}

std::vector<tk::TaggedText> ResultWindow::split_open_line(std::size_t characters) {
  std::vector<tk::TaggedText> head;
  std::size_t piece = 0;
  for (; piece < open_line_.size() && characters > 0; ++piece) {
    std::string& text = open_line_[piece].text;
    std::size_t at = 0;
    for (; at < text.size() && characters > 0; --characters) at = next_character(text, at);
    head.push_back({text.substr(0, at), open_line_[piece].tag});
    if (at < text.size()) {
      text.erase(0, at);
      break;
    }
  }
  open_line_.erase(open_line_.begin(), open_line_.begin() + static_cast<std::ptrdiff_t>(piece));
  return head;
}

void ResultWindow::shape_completed_lines() {
  tk::Interp& tk = ctx_.tk;
  // The completed lines are the ones right above the terminal's last line,
  // in order; shaping one changes only the lines below it, so they are
  // shaped from the last up.
  std::optional<int> last;  // asked for only when a line needs shaping
  for (std::size_t i = completed_.size(); i-- > 0;) {
    std::string text;
    for (const auto& piece : completed_[i]) text += piece.text;
    if (!tk::has_right_to_left(text)) continue;
    if (!last) last = std::stoi(tk.call({terminal_, "index", "end-1c"}));
    const int number = *last - static_cast<int>(completed_.size() - i);
    if (number >= 1) shape_line(number, completed_[i], text);
  }
  completed_.clear();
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
    if (i > 0) words.insert(words.end(), {"\n", direction});
    for (const auto& piece : lines[i]) {
      words.emplace_back(piece.text);
      words.push_back(direction.empty() ? tk::Word(piece.tag)
                                        : tk::Word::list({piece.tag, direction}));
    }
  }
  tk.call({terminal_, "delete", start, start + " lineend"});
  if (words.size() > 3) tk.call(words);
  broken_at_width_ = terminal_width;
}

void ResultWindow::rewrap_if_resized() {
  tk::Interp& tk = ctx_.tk;
  if (broken_at_width_ == 0 || !rewrap_timer_.empty()) return;
  if (std::stoi(tk.call({"winfo", "width", terminal_})) == broken_at_width_) return;
  // A resize by hand sends many sizes in a row; the text is laid out again
  // once they have stopped.
  auto self = std::static_pointer_cast<ResultWindow>(shared_from_this());
  rewrap_timer_ = tk.call({"after", 150, tk.command(window_, [self](const tk::Args&) {
                             self->rewrap_timer_.clear();
                             if (!self->exists()) return;
                             self->ctx_.tk.call({self->terminal_, "delete", "1.0", "end"});
                             self->replay();
                           })});
}

std::string ResultWindow::follow_view(const std::string& scrollbar) {
  // Redrawing the scroll bar after every streamed piece costs several times
  // more than the piece itself, and more as the text grows. The bar takes
  // the newest view at most every 30 ms instead; the text itself is still
  // redrawn at once.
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
    if (follow->timer.empty()) follow->timer = tk.call({"after", 30, apply});
  });
}

void ResultWindow::append(const std::string& text, const std::string& tag) {
  require_window("analyze_title");
  content_.emplace_back(text, tag);
  if (tag != "system") {
    received_ += text;
    has_received_ = true;
  }
  // Appending makes the terminal editable; configuring a text widget lays
  // out all of its text again, so show_pending() touches the state only
  // when it has to change.
  editable_ = true;
  pace_->changed();
}

void ResultWindow::append_stream_content(const std::string& piece) {
  append(piece, std::string(stream_tag(piece)));
}

void ResultWindow::set_editable(bool editable) {
  require_window("analyze_title");
  show_pending();
  editable_ = editable;
  ctx_.tk.call({terminal_, "configure", "-state", editable ? "normal" : "disabled"});
}

void ResultWindow::save_result() {
  std::string name = report_file_name(data_file_);
  try {
    write_file_atomically(name, report_text(report_body(), data_file_, std::time(nullptr)), 0666);
  } catch (const std::exception& e) {
    ctx_.dialogs.show_error(window_, tr("save_failed"), tr("save_failed") + ":\n" + e.what());
    return;
  }
  log_file_written(name);
  ctx_.dialogs.show_info(window_, tr("save_success"), tr("save_success") + ":\n" + name);
}

std::string ResultWindow::report_body() const {
  return has_received_ ? received_ : full_result_;
}

void HandedOverResult::append_stream_content(const std::string& piece) {
  gui_.run([&] { window_->append_stream_content(piece); });
}

void HandedOverResult::append(const std::string& text, const std::string& tag) {
  gui_.run([&] { window_->append(text, tag); });
}

void HandedOverResult::set_editable(bool editable) {
  gui_.run([&] { window_->set_editable(editable); });
}

void HandedOverResult::set_full_result(const std::string& text) {
  // The answer is kept even when the window was rebuilt or closed meanwhile:
  // it belongs to the object, which Save reads.
  gui_.run([&] { window_->set_full_result(text); });
}

}  // namespace kd

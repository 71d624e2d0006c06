#include "windows/chart_window.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <tuple>

#include "chart/chart_choices.h"
#include "chart/chart_data.h"
#include "chart/chart_scale.h"
#include "chart/chart_time.h"
#include "chart/columns.h"
#include "chart/palette.h"
#include "chart/price_axis.h"
#include "shell/strings.h"
#include "shell/texts.h"
#include "tk/gui_thread.h"
#include "tk/held_colours.h"
#include "tk/shaping.h"
#include "windows/look.h"
#include "workflow/result_report.h"

namespace kd {

namespace {

constexpr FontSpec CHART_FONT{"Consolas", 9};
// The font of a message drawn in place of the chart.
constexpr FontSpec MESSAGE_FONT{"Consolas", 12};
constexpr int WIDTH = 1000;
constexpr int HEIGHT = 640;
// The space around the plot: the values line and legend above, the time
// labels and the line of keys below and the price labels on the right.
constexpr double TOP = 42;
constexpr double BOTTOM = 38;
constexpr double LEFT = 8;
constexpr double RIGHT_AXIS = 78;
constexpr double PANE_GAP = 6;
// Least distances between labels, in pixels.
constexpr double PRICE_LABEL_GAP = 46;
constexpr double TIME_LABEL_GAP = 80;
constexpr double TIME_LABEL_MARGIN = 24;
// One wheel step shows this share of the candles shown before.
constexpr double ZOOM_STEP = 0.8;
// The share of the candles in view that an arrow key pans by; Page Up and
// Page Down pan by all of them.
constexpr double ARROW_PAN = 0.1;

// A canvas coordinate as a whole number of pixels. Tk reads a coordinate
// through its text, and the text of an integer is far cheaper to make than
// that of a double; the X server draws whole pixels anyway.
tk::Word px(double value) {
  return tk::Word(static_cast<int>(std::lround(value)));
}

const char* problem_key(market::FileProblem problem) {
  switch (problem) {
    case market::FileProblem::unreadable:
      return "chart_file_missing";
    case market::FileProblem::empty:
      return "chart_file_empty";
    case market::FileProblem::bad_columns:
      return "chart_bad_columns";
    case market::FileProblem::bad_time:
      return "chart_bad_time";
    case market::FileProblem::bad_number:
      return "chart_bad_number";
  }
  return "chart_unreadable";
}

// A value of a line at one candle as the legend writes it: "–" where the
// line has none yet.
std::string line_value(const std::vector<double>& line, std::size_t index, int decimals) {
  if (index >= line.size() || !std::isfinite(line[index])) return "–";
  return chart::fixed_text(line[index], decimals);
}

// The four numbers of a canvas bbox; zeros when the item has none.
std::vector<double> numbers(const std::string& text) {
  std::vector<double> out;
  std::istringstream in(text);
  double value = 0;
  while (in >> value) out.push_back(value);
  // Callers index 0 to 3 without a check, so the result has to hold exactly four numbers whatever
  // the text held.
  out.resize(4, 0);
  return out;
}

}  // namespace

std::shared_ptr<ChartWindow> ChartWindow::open(AppContext& ctx, std::string data_file) {
  return open_window<ChartWindow>(ctx, std::move(data_file));
}

// What the reading thread hands to the window: the prepared data, or why
// the file cannot be charted.
struct ChartWindow::ReadOutcome {
  std::mutex mutex;
  std::optional<chart::ChartData> data;
  std::optional<market::CandleFileError> error;
};

ChartWindow::ChartWindow(AppContext& ctx, std::string data_file)
    : TopLevelWindow(ctx, ".", CHART_WINDOW_KEY),
      data_file_(std::move(data_file)),
      outcome_(std::make_shared<ReadOutcome>()),
      read_done_(std::make_unique<tk::GuiNotice>([this] { take_outcome(); })) {
  choices_ = chart::load_chart_choices().value_or(chart::ChartChoices{});
  // The file is read and prepared on a thread of its own, so that a large
  // file leaves every window live. It stops early when the window closes
  // (closing()) or goes away (the thread's own stop token).
  reader_ = std::jthread([path = data_file_, outcome = outcome_, done = read_done_->sender(),
                          closing = closing()](std::stop_token gone) {
    std::stop_source stop;
    const auto stop_now = [&stop] { stop.request_stop(); };
    std::stop_callback on_gone(gone, stop_now);
    std::stop_callback on_closing(closing, stop_now);
    try {
      chart::ChartData data = chart::load_chart_data(path, stop.get_token());
      std::lock_guard lock(outcome->mutex);
      outcome->data = std::move(data);
    } catch (const market::CandleFileError& e) {
      std::lock_guard lock(outcome->mutex);
      outcome->error = e;
    } catch (const market::ReadStopped&) {
      return;
    } catch (const std::exception& e) {  // no memory for the file's candles
      std::lock_guard lock(outcome->mutex);
      outcome->error = market::CandleFileError(market::FileProblem::unreadable, 0, e.what());
    }
    done.raise();
    tk::GuiThread::finish_worker_thread();
  });
}

ChartWindow::~ChartWindow() {
  // The reader stops within a few thousand rows; joined before the notice
  // it raises is destroyed.
  reader_.request_stop();
  if (reader_.joinable()) reader_.join();
}

void ChartWindow::take_outcome() {
  {
    std::lock_guard lock(outcome_->mutex);
    if (outcome_->data) {
      chart::ChartData& data = *outcome_->data;
      candles_ = std::move(data.candles);
      faults_ = data.faults;
      precision_ = data.precision;
      lines_ = std::move(data.lines);
      forming_ = data.forming;
      interval_ = data.interval;
      outcome_->data.reset();
    }
    error_ = outcome_->error;
  }
  view_ = chart::ChartView(candles_.size());
  column_cache_.clear();
  reading_ = false;
  redraw();
}

void ChartWindow::build() {
  tk::Interp& tk = ctx_.tk;
  use_fonts(tk, {CHART_FONT, MESSAGE_FONT});
  const int width = scaled(tk, WIDTH), height = scaled(tk, HEIGHT);
  unit_ = static_cast<double>(scaled(tk, 1000)) / 1000;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  open_toplevel("chart", tr("chart") + " - " + base_name(data_file_), size, chart::CHART_BACKGROUND,
                true);
  place_cascaded(size);
  canvas_ = tk.new_path(window_, "canvas");
  // The menu's states live in a Tcl array named after the window, which
  // goes with it.
  menu_var_ = "kd_chart_menu" + window_;
  show_choices_in_menu();
  tk.on_destroy(window_, [&tk, var = menu_var_] { tk.call({"unset", "-nocomplain", var}); });
  // The items' state is "disabled" unless set: they look the same (they
  // have no disabled colours), but the canvas no longer looks for the item
  // under the pointer among them after each change and on each motion,
  // which measured every point of every long line and polygon there. The
  // chart binds its events on the canvas itself, never on an item.
  tk.call({"canvas", canvas_, "-bg", chart::CHART_BACKGROUND, "-highlightthickness", 0, "-bd", 0,
           "-width", width, "-height", height, "-cursor", "crosshair", "-state", "disabled"});
  tk.call({"pack", canvas_, "-fill", "both", "-expand", 1});
  // Every drawing deletes the canvas's items and makes them anew: the
  // colours stay allocated meanwhile.
  tk::hold_colours(tk, canvas_,
                   {chart::CHART_BACKGROUND,
                    chart::CHART_GRID,
                    chart::CHART_TEXT,
                    chart::CHART_TITLE,
                    chart::CHART_CROSSHAIR,
                    chart::CHART_SMA20,
                    chart::CHART_SMA50,
                    chart::CHART_SMA200,
                    chart::CHART_EMA12,
                    chart::CHART_EMA26,
                    chart::CHART_BOLLINGER,
                    chart::CHART_RSI,
                    chart::CHART_MACD,
                    chart::CHART_MACD_SIGNAL,
                    chart::CHART_ERROR,
                    chart::CHART_GREEN,
                    chart::CHART_RED,
                    chart::CHART_LAST_PRICE_TEXT,
                    "#2a2a40",
                    "#ffffff"});
  width_ = width;
  height_ = height;
  bind_events();
  if (following_) show_live_status(live_words_);
  redraw();
}

void ChartWindow::bind_events() {
  tk::Interp& tk = ctx_.tk;
  auto self = std::static_pointer_cast<ChartWindow>(shared_from_this());
  auto number = [](const tk::Args& args, std::size_t i) {
    return i < args.size() ? std::stoi(args[i]) : 0;
  };
  // Each binding script holds only our own command name and %-fields.
  auto bind = [&](const std::string& target, const char* event, const char* fields,
                  tk::Callback callback) {
    tk.call({"bind", target, event, tk.command(window_, std::move(callback)) + fields});
  };
  bind(canvas_, "<Configure>", " %w %h",
       [self, number](const tk::Args& a) { self->resize(number(a, 0), number(a, 1)); });
  bind(canvas_, "<Motion>", " %x %y",
       [self, number](const tk::Args& a) { self->move_crosshair(number(a, 0), number(a, 1)); });
  bind(canvas_, "<Leave>", "", [self](const tk::Args&) { self->hide_crosshair(); });
  bind(canvas_, "<ButtonPress-1>", " %x", [self, number, &tk](const tk::Args& a) {
    tk.call({"focus", self->canvas()});
    self->start_drag(number(a, 0));
  });
  bind(canvas_, "<ButtonRelease-1>", "", [self](const tk::Args&) { self->end_drag(); });
  bind(canvas_, "<B1-Motion>", " %x %y", [self, number](const tk::Args& a) {
    self->drag(number(a, 0));
    self->move_crosshair(number(a, 0), number(a, 1));
  });
  bind(canvas_, "<Button-4>", " %x",
       [self, number](const tk::Args& a) { self->zoom(number(a, 0), 1); });
  bind(canvas_, "<Button-5>", " %x",
       [self, number](const tk::Args& a) { self->zoom(number(a, 0), -1); });
  bind(canvas_, "<MouseWheel>", " %x %D", [self, number](const tk::Args& a) {
    const int delta = number(a, 1);
    if (delta != 0) self->zoom(number(a, 0), delta > 0 ? 1 : -1);
  });
  for (const char* key : {"<Key-Home>", "<Key-KP_Home>"}) {
    bind(window_, key, "", [self](const tk::Args&) { self->home(); });
  }
  // "+" is on the "=" key of many keyboards: both zoom in, unshifted or not.
  for (const auto& [key, steps] : {std::pair{"<Key-plus>", 1},
                                   {"<Key-equal>", 1},
                                   {"<Key-KP_Add>", 1},
                                   {"<Key-minus>", -1},
                                   {"<Key-underscore>", -1},
                                   {"<Key-KP_Subtract>", -1}}) {
    bind(window_, key, "", [self, steps](const tk::Args&) { self->zoom_middle(steps); });
  }
  // The time axis runs from left to right in every language, and so do the
  // keys; Page Up goes back in time as it goes back in a list.
  for (const auto& [key, views] : {std::pair{"<Key-Left>", -ARROW_PAN},
                                   {"<Key-KP_Left>", -ARROW_PAN},
                                   {"<Key-Right>", ARROW_PAN},
                                   {"<Key-KP_Right>", ARROW_PAN},
                                   {"<Key-Prior>", -1.0},
                                   {"<Key-KP_Prior>", -1.0},
                                   {"<Key-Next>", 1.0},
                                   {"<Key-KP_Next>", 1.0}}) {
    bind(window_, key, "", [self, views](const tk::Args&) { self->pan_views(views); });
  }
  // The keys of the menu's actions.
  for (Action& action : actions()) {
    for (const char* key : action.keys) {
      bind(window_, key, "", [run = action.run](const tk::Args&) { run(); });
    }
  }
  tk.call({"focus", canvas_});
}

ChartWindow::Layout ChartWindow::layout() const {
  Layout l{};
  const double u = unit_;
  l.left = LEFT * u;
  l.right = std::max(l.left + 10, width_ - RIGHT_AXIS * u);
  // The price pane takes three shares of the height, the volume pane and
  // each indicator pane shown one.
  const bool rsi = choices_.shows(chart::Study::rsi), macd = choices_.shows(chart::Study::macd);
  const int extra = (rsi ? 1 : 0) + (macd ? 1 : 0);
  const double panes = std::max(40.0, height_ - (TOP + BOTTOM + PANE_GAP * (1 + extra)) * u);
  const double share = panes / (4 + extra);
  l.price_top = TOP * u;
  l.price_bottom = l.price_top + std::round(share * 3);
  l.volume_top = l.price_bottom + PANE_GAP * u;
  l.volume_bottom = l.volume_top + std::round(share);
  double bottom = l.volume_bottom;
  for (auto [shown, top, end] : {std::tuple{rsi, &l.rsi_top, &l.rsi_bottom},
                                 std::tuple{macd, &l.macd_top, &l.macd_bottom}}) {
    *top = *end = bottom;
    if (!shown) continue;
    *top = bottom + PANE_GAP * u;
    *end = *top + std::round(share);
    bottom = *end;
  }
  l.bottom = bottom;
  return l;
}

void ChartWindow::resize(int width, int height) {
  // Tk also sends <Configure> for changes other than size, and those need no new drawing.
  if (width == width_ && height == height_) return;
  width_ = std::max(width, 1);
  height_ = std::max(height, 1);
  redraw();
}

void ChartWindow::zoom(int x, int steps) {
  if (!charted()) return;
  const Layout l = layout();
  view_.zoom_at((x - l.left) / l.width(), std::pow(ZOOM_STEP, steps));
  redraw();
}

void ChartWindow::zoom_middle(int steps) {
  const Layout l = layout();
  zoom(static_cast<int>(std::lround(l.left + l.width() / 2)), steps);
}

void ChartWindow::pan_views(double views) {
  if (!charted()) return;
  view_.pan(views * view_.count());
  redraw();
}

void ChartWindow::start_drag(int x) {
  drag_x_ = x;
  drag_first_ = view_.first();
  dragging_ = true;
}

void ChartWindow::drag(int x) {
  if (!charted() || !dragging_) return;
  const double target = drag_first_ - (x - drag_x_) * view_.count() / layout().width();
  view_.pan(target - view_.first());
  redraw();
}

void ChartWindow::home() {
  if (!charted()) return;
  view_.home();
  redraw();
}

void ChartWindow::end() {
  if (!charted()) return;
  view_.end();
  redraw();
}

void ChartWindow::toggle(chart::Study study) {
  choices_.set(study, !choices_.shows(study));
  keep_choices();
}

void ChartWindow::set_scale(chart::PriceScale scale) {
  choices_.scale = scale;
  keep_choices();
}

void ChartWindow::keep_choices() {
  choice_error_.clear();
  try {
    chart::save_chart_choices(choices_);
  } catch (const std::exception& e) {
    choice_error_ = fill(tr("chart_choices_not_kept"), e.what());
  }
  show_choices_in_menu();
  redraw();
}

void ChartWindow::show_choices_in_menu() {
  if (menu_var_.empty()) return;
  for (const chart::Study study : chart::ALL_STUDIES) {
    ctx_.tk.call(
        {"set", menu_var_ + "(" + chart::study_name(study) + ")", choices_.shows(study) ? 1 : 0});
  }
  ctx_.tk.call({"set", menu_var_ + "(scale)", chart::scale_name(choices_.scale)});
  ctx_.tk.call({"set", menu_var_ + "(live)", following_ ? 1 : 0});
}

std::vector<ChartWindow::Action> ChartWindow::actions() {
  using Kind = Action::Kind;
  auto self = std::static_pointer_cast<ChartWindow>(shared_from_this());
  std::vector<Action> list;
  list.push_back(
      {Kind::command, tr("chart_newest"), "End", {"<Key-End>", "<Key-KP_End>"}, "", "", [self] {
         self->end();
       }});
  list.push_back({Kind::separator, "", "", {}, "", "", {}});
  // The studies: averages and bands over the candles, then the panes.
  struct StudyEntry {
    chart::Study study;
    std::string label;
    const char* accelerator;
    std::vector<const char*> keys;
  };
  const std::vector<StudyEntry> studies = {
      {chart::Study::sma20, "SMA 20", "1", {"<Key-1>", "<Key-KP_1>"}},
      {chart::Study::sma50, "SMA 50", "2", {"<Key-2>", "<Key-KP_2>"}},
      {chart::Study::sma200, "SMA 200", "3", {"<Key-3>", "<Key-KP_3>"}},
      {chart::Study::ema12, "EMA 12", "4", {"<Key-4>", "<Key-KP_4>"}},
      {chart::Study::ema26, "EMA 26", "5", {"<Key-5>", "<Key-KP_5>"}},
      {chart::Study::bollinger, tr("chart_bollinger") + " (20, 2)", "B", {"<Key-b>", "<Key-B>"}},
      {chart::Study::rsi, "RSI (14)", "R", {"<Key-r>", "<Key-R>"}},
      {chart::Study::macd, "MACD (12, 26, 9)", "M", {"<Key-m>", "<Key-M>"}},
  };
  for (const StudyEntry& e : studies) {
    if (e.study == chart::Study::rsi) list.push_back({Kind::separator, "", "", {}, "", "", {}});
    list.push_back({Kind::check, e.label, e.accelerator, e.keys, chart::study_name(e.study), "",
                    [self, study = e.study] { self->toggle(study); }});
  }
  list.push_back({Kind::separator, "", "", {}, "", "", {}});
  const std::vector<
      std::tuple<chart::PriceScale, const char*, const char*, const char*, const char*>>
      scales = {
          {chart::PriceScale::linear, "chart_scale_linear", "L", "<Key-l>", "<Key-L>"},
          {chart::PriceScale::logarithmic, "chart_scale_log", "G", "<Key-g>", "<Key-G>"},
          {chart::PriceScale::percentage, "chart_scale_percent", "P", "<Key-p>", "<Key-P>"},
      };
  for (const auto& [scale, key, accelerator, lower, upper] : scales) {
    list.push_back({Kind::radio,
                    tr(key),
                    accelerator,
                    {lower, upper},
                    "scale",
                    chart::scale_name(scale),
                    [self, scale] { self->set_scale(scale); }});
  }
  // The image of the window, and following the file live.
  list.push_back({Kind::separator, "", "", {}, "", "", {}});
  const std::string ctrl = tr("key_ctrl") + "+";
  list.push_back({Kind::command,
                  tr("chart_save_image"),
                  ctrl + "S",
                  {"<Control-Key-s>", "<Control-Key-S>"},
                  "",
                  "",
                  [self] { self->save_image(); }});
  list.push_back({Kind::check,
                  tr("chart_follow_live"),
                  ctrl + "L",
                  {"<Control-Key-l>", "<Control-Key-L>"},
                  "live",
                  "",
                  [self] { self->set_following(!self->following()); }});
  return list;
}

void ChartWindow::add_context_menu_entries(const std::string& menu) {
  tk::Interp& tk = ctx_.tk;
  for (Action& action : actions()) {
    if (action.kind == Action::Kind::separator) {
      tk.call({menu, "add", "separator"});
      continue;
    }
    const std::string command = tk.command(window_, [run = action.run](const tk::Args&) { run(); });
    std::vector<tk::Word> words = {menu,
                                   "add",
                                   "command",
                                   "-label",
                                   tk.drawn(action.label),
                                   "-accelerator",
                                   action.accelerator,
                                   "-command",
                                   command};
    if (action.kind == Action::Kind::check) {
      words[2] = tk::Word("checkbutton");
      // The entry shows the state; the action itself changes it.
      words.insert(words.end(), {"-variable", menu_var_ + "(" + action.state + ")", "-onvalue", 1,
                                 "-offvalue", 0});
    } else if (action.kind == Action::Kind::radio) {
      words[2] = tk::Word("radiobutton");
      words.insert(words.end(),
                   {"-variable", menu_var_ + "(" + action.state + ")", "-value", action.value});
    }
    tk.call(words);
  }
  show_choices_in_menu();
}

void ChartWindow::redraw() {
  if (!exists() || canvas_.empty()) return;
  ++drawings_;
  ctx_.tk.call({canvas_, "delete", "all"});
  info_item_.clear();
  drawn_frame_.reset();
  if (reading_) {
    draw_reading();
  } else if (error_) {
    draw_message();
  } else {
    draw_chart(std::nullopt);
  }
}

void ChartWindow::draw_reading() {
  draw_centred(tr("chart_reading") + "\n\n" + base_name(data_file_), chart::CHART_TEXT, "reading");
}

void ChartWindow::draw_message() {
  const market::CandleFileError& e = *error_;
  std::string text = tr("chart_unreadable") + "\n\n" + tr(problem_key(e.problem()));
  if (e.line() > 0) text += concat({"\n", tr("chart_line"), ": ", std::to_string(e.line())});
  text += "\n\n" + base_name(data_file_);
  draw_centred(text, chart::CHART_ERROR, "message");
}

void ChartWindow::draw_centred(const std::string& text, const char* colour, const char* tag) {
  const tk::Word message_font = font(MESSAGE_FONT);
  const int wrap = std::max(100, width_ - 40);
  ctx_.tk.call({canvas_, "create", "text", width_ / 2.0, height_ / 2.0, "-text",
                ctx_.tk.drawn(text, message_font, wrap), "-fill", colour, "-font", message_font,
                "-justify", "center", "-width", wrap, "-tags", tag});
  drawn_columns_ = 0;
}

bool ChartWindow::draw_chart(std::optional<std::size_t> changed_from) {
  tk::Interp& tk = ctx_.tk;
  const bool newest_only = changed_from.has_value();
  bool beyond_view = false;
  const Layout l = layout();
  const tk::Word text_font = font(CHART_FONT);
  const chart::ChartColours colours = chart::market_colours(CURRENT_LANG.get());
  const double count = view_.count();
  const double first = view_.first();
  const double slot = l.width() / count;
  const auto first_index = static_cast<std::size_t>(first);
  const auto last_index = static_cast<std::size_t>(std::ceil(first + count)) - 1;

  const std::size_t group = chart::group_size(count, l.width(), MIN_COLUMN_PX);
  const std::vector<chart::Column>& columns = column_cache_.columns(candles_, first, count, group);

  // The overlays shown: each study's lines, drawn over the candles.
  using chart::Study;
  std::vector<std::pair<Study, const std::vector<double>*>> overlays;
  for (auto [study, line] : {std::pair{Study::sma20, &lines_.sma20},
                             {Study::sma50, &lines_.sma50},
                             {Study::sma200, &lines_.sma200},
                             {Study::ema12, &lines_.ema12},
                             {Study::ema26, &lines_.ema26},
                             {Study::bollinger, &lines_.bollinger.upper},
                             {Study::bollinger, &lines_.bollinger.middle},
                             {Study::bollinger, &lines_.bollinger.lower}}) {
    if (choices_.shows(study)) overlays.emplace_back(study, line);
  }
  std::vector<const std::vector<double>*> fitted;
  for (const auto& overlay : overlays) fitted.push_back(overlay.second);

  // The scales: every visible column and overlay fits.
  const chart::PriceScale kind = choices_.scale;
  const chart::Scale prices = chart::price_scale(columns, fitted, l.price_top, l.price_bottom,
                                                 kind == chart::PriceScale::logarithmic);
  const chart::Scale volumes = chart::volume_scale(columns, l.volume_top, l.volume_bottom);
  const bool shows_macd = choices_.shows(Study::macd);
  const chart::Scale macd =
      shows_macd ? chart::line_scale(
                       columns, {&lines_.macd.line, &lines_.macd.signal, &lines_.macd.histogram},
                       l.macd_top, l.macd_bottom)
                 : chart::Scale{};
  const double percent_base = candles_[std::min(first_index, candles_.size() - 1)].close;
  // Columns of several candles stand on whole columns (chart::aligned_first).
  const double drawn_first = chart::aligned_first(first, group);
  const auto candle_x = [&](double index) { return l.left + (index - drawn_first) * slot; };
  const double label_height = std::stod(tk.call({"font", "metrics", text_font, "-linespace"})) + 2;

  // Grid and labels of the price axis. A label stays whole inside its
  // pane, so that it never covers a label of the pane beside it.
  const int targets =
      std::max(2, static_cast<int>((l.price_bottom - l.price_top) / (PRICE_LABEL_GAP * unit_)));
  // The last price's label stands on the axis too: a step's label that it
  // would cover is left out, its grid line kept.
  const double last_y = std::round(prices.y_within(candles_.back().close));
  const double last_label_y =
      std::clamp(last_y, l.price_top + label_height / 2, l.price_bottom - label_height / 2);
  // Each step's row, and whether its label is drawn (-1 for a step
  // outside the pane).
  std::vector<std::tuple<double, std::string, int>> steps;
  for (const chart::PriceLabel& label : chart::price_labels(prices, kind, percent_base, targets)) {
    const double y = std::round(prices.y_of(label.price));
    int shown = 1;
    if (y < l.price_top || y > l.price_bottom) {
      shown = -1;
    } else if (std::abs(y - last_label_y) < label_height || y - label_height / 2 < l.price_top ||
               y + label_height / 2 > l.price_bottom) {
      shown = 0;
    }
    steps.emplace_back(y, label.text, shown);
  }
  std::string status = fault_text(chart::columns_beyond(prices, columns));
  if (!choice_error_.empty()) status += (status.empty() ? "" : " · ") + choice_error_;

  // The newest column, which a live update draws again on its own, and
  // what else the drawing depends on: while that stays, the rest of the
  // canvas stays as drawn.
  const chart::Column* newest = columns.empty() ? nullptr : &columns.back();
  const bool newest_last = newest != nullptr && newest->last + 1 == candles_.size();
  DrawnFrame frame{width_,
                   height_,
                   group,
                   columns.size(),
                   prices.low,
                   prices.high,
                   volumes.low,
                   volumes.high,
                   macd.low,
                   macd.high,
                   // Only the percentage scale counts from the first close.
                   kind == chart::PriceScale::percentage ? percent_base : 0,
                   precision_.price,
                   chart::body_width(slot * static_cast<double>(group)),
                   status,
                   {},
                   {},
                   {}};
  for (const auto& step : steps) frame.steps.push_back(std::get<2>(step));
  // Each column's row of pixels but the newest's: a view moved along by a
  // candle or grown by one mostly leaves them where they were.
  std::vector<double> column_x(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const chart::Column& c = columns[i];
    column_x[i] = std::round(candle_x((c.first + c.last + 1) / 2.0));
  }
  if (!columns.empty()) frame.columns_x.assign(column_x.begin(), column_x.end() - 1);
  // The time axis's grid lines and labels, on whole pixels.
  if (!columns.empty()) {
    const double seconds_per_px = static_cast<double>(interval_) / slot;
    const chart::TimeStep step =
        chart::choose_time_step(TIME_LABEL_GAP * unit_ * seconds_per_px, interval_);
    // When every candle has room for a label of its own, each gets one.
    const auto time_ticks = slot >= TIME_LABEL_GAP * unit_
                                ? chart::candle_ticks(candles_, first_index, last_index, interval_)
                                : chart::time_ticks(candles_, first_index, last_index, step,
                                                    interval_, TIME_LABEL_GAP * unit_ / slot);
    for (const chart::TimeTick& tick : time_ticks) {
      const double x = std::round(candle_x(tick.index + 0.5));
      // A label is centred on its candle: keep it whole inside the plot.
      if (x < l.left + TIME_LABEL_MARGIN * unit_ || x > l.right - TIME_LABEL_MARGIN * unit_)
        continue;
      frame.ticks.emplace_back(x, tick.label);
    }
  }
  if (newest_only) {
    const double newest_x = newest_last ? column_x.back() : l.left - 1;
    // A change beyond the view leaves every column as drawn; one within the
    // newest column changes that column alone.
    beyond_view = newest != nullptr && *changed_from > newest->last;
    const bool in_newest =
        newest_last && *changed_from >= newest->first && newest_x >= l.left && newest_x <= l.right;
    if (!drawn_frame_ || !(*drawn_frame_ == frame) || !(beyond_view || in_newest) ||
        info_item_.empty()) {
      return false;
    }
    // Tk repaints a canvas one rectangle per idle pass, the union of all
    // that changed since the last: the values line at the top and the
    // newest MACD bar at the bottom would make it the whole canvas, every
    // long line and polygon drawn again. Each part that changes is
    // repainted on a pass of its own instead, a small area each: the values
    // line and each part of the legend (draw_legend()), the last price
    // where it moved, and last (on the caller's idle pass) the newest
    // column's narrow strip through every pane.
    tk.call({canvas_, "itemconfigure", info_item_, "-text",
             tk.drawn(candle_text(candles_.size() - 1))});
    if (!draw_legend(l, l.left, 30 * unit_, true)) return true;
    const market::Candle& last = candles_.back();
    if (!move_last_price(l, last_y, last_label_y,
                         last.close >= last.open ? colours.rising : colours.falling)) {
      return true;
    }
    if (beyond_view) {
      hide_crosshair_items();
      return true;
    }
    tk.call({canvas_, "delete", "live"});
  } else {
    drawn_frame_ = frame;
  }
  group_ = group;
  // The crosshair reads prices back from the last drawing's scale.
  prices_ = prices;
  percent_base_ = percent_base;

  if (!newest_only) {
    for (const auto& [y, text, shown] : steps) {
      if (shown < 0) continue;
      tk.call({canvas_, "create", "line", l.left, y, l.right, y, "-fill", chart::CHART_GRID});
      if (shown == 0) continue;
      tk.call({canvas_, "create", "text", l.right + 6, y, "-text", text, "-anchor", "w", "-fill",
               chart::CHART_TEXT, "-font", text_font, "-tags", "price_step"});
    }
    // Grid and labels of the time axis.
    for (const auto& [x, label] : frame.ticks) {
      tk.call({canvas_, "create", "line", x, l.price_top, x, l.bottom, "-fill", chart::CHART_GRID});
      tk.call({canvas_, "create", "text", x, l.bottom + 4, "-text", label, "-anchor", "n", "-fill",
               chart::CHART_TEXT, "-font", text_font});
    }
    // The panes' frames and the labels of the volume pane.
    // A hidden pane has no height: its bottom is the top of the one after.
    for (const double below : {l.price_bottom, l.volume_bottom, l.rsi_bottom}) {
      if (below >= l.bottom || (below == l.rsi_bottom && l.rsi_bottom == l.rsi_top)) continue;
      tk.call({canvas_, "create", "line", l.left, below + PANE_GAP * unit_ / 2, l.right,
               below + PANE_GAP * unit_ / 2, "-fill", chart::CHART_CROSSHAIR});
    }
    tk.call({canvas_, "create", "line", l.right, l.price_top, l.right, l.bottom, "-fill",
             chart::CHART_CROSSHAIR});
    tk.call({canvas_, "create", "text", l.right + 6, l.volume_top, "-text",
             chart::volume_text(volumes.high), "-anchor", "nw", "-fill", chart::CHART_TEXT, "-font",
             text_font, "-tags", "volume_label"});
  }

  // Candles: one polygon per column, its outline drawing the wick and its
  // fill the body (none for the forming candle, which is drawn hollow).
  // Volume: one polygon per colour, its bars joined along the base line
  // (where it has no area, so nothing shows), which keeps the number of
  // items to about one per column. Bodies and bars are `body` whole pixels
  // wide, the wick on one of them. The newest column's candle, bar and
  // line ends are items of their own (tagged "live"), drawn above the
  // rest, so that a live update replaces only them.
  const double column_px = slot * static_cast<double>(group);
  const int body = chart::body_width(column_px);
  std::vector<tk::Word> rising_volume = {canvas_, "create", "polygon"};
  std::vector<tk::Word> falling_volume = rising_volume;
  std::vector<tk::Word> newest_candle, newest_bar;
  const tk::Word fill("-fill");
  const tk::Word outline("-outline");
  const tk::Word rising(colours.rising);
  const tk::Word falling(colours.falling);
  const tk::Word hollow("");
  const tk::Word base = px(l.volume_bottom);
  // The columns drawn, with their centres, for the panes below. Only the
  // newest two are looked at when only the newest is drawn again.
  std::vector<std::pair<const chart::Column*, double>> drawn;
  drawn.reserve(columns.size());
  const std::size_t from = newest_only && columns.size() > 2 ? columns.size() - 2 : 0;
  for (std::size_t i = from; i < columns.size(); ++i) {
    const chart::Column& c = columns[i];
    const double x = column_x[i];
    if (x < l.left || x > l.right) continue;
    drawn.emplace_back(&c, x);
    const bool is_newest = &c == newest;
    if (newest_only && !is_newest) continue;
    const bool up = c.close >= c.open;
    const bool forming = forming_ && c.last + 1 == candles_.size();
    const tk::Word& colour = up ? rising : falling;
    const double top = std::round(prices.y_within(std::max(c.open, c.close)));
    const double bottom = std::max(top + 1, std::round(prices.y_within(std::min(c.open, c.close))));
    const tk::Word cx = px(x), left = px(x - body / 2), right = px(x - body / 2 + body - 1);
    const tk::Word top_y = px(top), bottom_y = px(bottom);
    // The outline runs down the upper wick, round the body's right half,
    // down the lower wick and back up, and round the body's left half.
    std::vector<tk::Word> candle = {
        canvas_,  "create", "polygon", cx,       px(prices.y_within(c.high)),
        cx,       top_y,    right,     top_y,    right,
        bottom_y, cx,       bottom_y,  cx,       px(prices.y_within(c.low)),
        cx,       bottom_y, left,      bottom_y, left,
        top_y,    cx,       top_y,     fill,     forming ? hollow : colour,
        outline,  colour};
    if (forming)
      candle.insert(candle.end(), {"-tags", tk::Word::list({"forming", "live"})});
    else if (is_newest)
      candle.insert(candle.end(), {"-tags", "live"});
    // Without an outline a polygon covers the pixels inside it: one more
    // to the right.
    const tk::Word bar_right = px(x - body / 2 + body), bar_y = px(volumes.y_of(c.volume));
    if (is_newest) {
      newest_candle = std::move(candle);
      newest_bar = {canvas_,
                    "create",
                    "polygon",
                    left,
                    base,
                    left,
                    bar_y,
                    bar_right,
                    bar_y,
                    bar_right,
                    base,
                    fill,
                    colour,
                    outline,
                    "",
                    "-tags",
                    tk::Word::list({"volume", "live"})};
      continue;
    }
    tk.call(candle);
    std::vector<tk::Word>& bars = up ? rising_volume : falling_volume;
    bars.insert(bars.end(), {left, base, left, bar_y, bar_right, bar_y, bar_right, base});
  }
  drawn_columns_ = newest_only ? drawn_columns_ : drawn.size();
  if (!newest_only) {
    for (auto [bars, colour] : {std::pair{&rising_volume, &rising}, {&falling_volume, &falling}}) {
      if (bars->size() < 3 + 6) continue;  // a polygon needs three points
      bars->insert(bars->end(), {fill, *colour, outline, "", "-tags", "volume"});
      tk.call(*bars);
    }
  }
  // A line through the points of `points` in `colour`, tagged `tags`.
  const auto draw_line = [&](const std::vector<tk::Word>& points, const char* colour,
                             const tk::Word& tags, bool dashed) {
    if (points.size() < 4) return;
    std::vector<tk::Word> words = {canvas_, "create", "line"};
    words.insert(words.end(), points.begin(), points.end());
    words.insert(words.end(), {"-fill", colour, "-width", 1, "-tags", tags});
    if (dashed) words.insert(words.end(), {"-dash", tk::Word::list({4, 3})});
    tk.call(words);
  };
  // A line's points at each drawn column but the newest, and its end: the
  // points of the column before the newest and of the newest.
  struct LineParts {
    std::vector<tk::Word> body, end;
  };
  const auto parts = [&](const std::vector<double>& line, const chart::Scale& scale) {
    LineParts out;
    const chart::Column* before =
        newest != nullptr && newest != columns.data() ? newest - 1 : nullptr;
    for (const auto& [c, x] : drawn) {
      const double value = line[c->last];
      if (!std::isfinite(value)) continue;
      const tk::Word at_x = px(x), at_y = px(scale.y_within(value));
      if (c == before || c == newest) out.end.insert(out.end.end(), {at_x, at_y});
      if (c != newest && !newest_only) out.body.insert(out.body.end(), {at_x, at_y});
    }
    return out;
  };
  // The newest column's items, drawn after the rest in this order.
  std::vector<std::function<void()>> newest_items;
  newest_items.push_back([&] {
    if (!newest_candle.empty()) tk.call(newest_candle);
    if (!newest_bar.empty()) tk.call(newest_bar);
  });
  // Each line: drawn now but for its end, which is drawn with the newest
  // column's items.
  const auto study_line = [&](const std::vector<double>& line, const chart::Scale& scale,
                              const char* colour, const std::string& tag, bool dashed) {
    auto line_parts = std::make_shared<LineParts>(parts(line, scale));
    draw_line(line_parts->body, colour, tk::Word(tag), dashed);
    newest_items.push_back([&draw_line, line_parts, colour, tag, dashed] {
      draw_line(line_parts->end, colour, tk::Word::list({tag + "_end", "live"}), dashed);
    });
  };
  for (const auto& [study, line] : overlays) {
    // The bands' middle line is dashed, their edges solid.
    study_line(*line, prices, chart::study_colour(study), chart::study_name(study),
               line == &lines_.bollinger.middle);
  }

  if (choices_.shows(Study::rsi)) {
    const chart::Scale rsi{0, 100, l.rsi_top, l.rsi_bottom};
    if (!newest_only) {
      for (const int level : {30, 70}) {
        const double y = std::round(rsi.y_of(level));
        tk.call({canvas_, "create", "line", l.left, y, l.right, y, "-fill", chart::CHART_GRID,
                 "-dash", tk::Word::list({2, 4})});
        tk.call({canvas_, "create", "text", l.right + 6, y, "-text", level, "-anchor", "w", "-fill",
                 chart::CHART_TEXT, "-font", text_font, "-tags", "rsi_label"});
      }
    }
    study_line(lines_.rsi, rsi, chart::CHART_RSI, "RSI", false);
  }
  if (shows_macd) {
    const double zero = std::round(macd.y_within(0));
    if (!newest_only) {
      tk.call({canvas_, "create", "line", l.left, zero, l.right, zero, "-fill", chart::CHART_GRID});
    }
    // The histogram: bars from the zero line, one polygon per sign as the
    // volume's, the newest bar one of its own.
    std::vector<tk::Word> above = {canvas_, "create", "polygon"};
    std::vector<tk::Word> below = above;
    auto newest_hist = std::make_shared<std::vector<tk::Word>>();
    const tk::Word zero_y = px(zero);
    for (const auto& [c, x] : drawn) {
      const double value = lines_.macd.histogram[c->last];
      if (!std::isfinite(value)) continue;
      if (newest_only && c != newest) continue;
      const tk::Word left = px(x - body / 2), right = px(x - body / 2 + body);
      const tk::Word y = px(macd.y_within(value));
      const tk::Word& colour = value >= 0 ? rising : falling;
      if (c == newest) {
        *newest_hist = {canvas_,
                        "create",
                        "polygon",
                        left,
                        zero_y,
                        left,
                        y,
                        right,
                        y,
                        right,
                        zero_y,
                        fill,
                        colour,
                        outline,
                        "",
                        "-tags",
                        tk::Word::list({"macd_histogram", "live"})};
        continue;
      }
      std::vector<tk::Word>& bars = value >= 0 ? above : below;
      bars.insert(bars.end(), {left, zero_y, left, y, right, y, right, zero_y});
    }
    if (!newest_only) {
      for (auto [bars, colour] : {std::pair{&above, &rising}, {&below, &falling}}) {
        if (bars->size() < 3 + 6) continue;
        bars->insert(bars->end(), {fill, *colour, outline, "", "-tags", "macd_histogram"});
        tk.call(*bars);
      }
    }
    newest_items.push_back([&tk, newest_hist] {
      if (!newest_hist->empty()) tk.call(*newest_hist);
    });
    study_line(lines_.macd.line, macd, chart::CHART_MACD, "MACD", false);
    study_line(lines_.macd.signal, macd, chart::CHART_MACD_SIGNAL, "MACD_signal", false);
    if (!newest_only) {
      const int decimals = std::min(precision_.price + 2, 10);
      tk.call({canvas_, "create", "text", l.right + 6, l.macd_top, "-text",
               chart::fixed_text(macd.high, decimals), "-anchor", "nw", "-fill", chart::CHART_TEXT,
               "-font", text_font, "-tags", "macd_label"});
    }
  }
  for (const auto& item : newest_items) item();

  if (newest_only) {
    // What was drawn again goes where the whole drawing puts it: below
    // the last price.
    tk.call({canvas_, "lower", "live", "last_price"});
    hide_crosshair_items();
    return true;
  }

  const market::Candle& last = candles_.back();
  draw_last_price(l, last_y, last_label_y,
                  last.close >= last.open ? colours.rising : colours.falling);

  // The values line and legend above the plot, the keys below it.
  info_item_ = tk.call({canvas_, "create", "text", l.left, 12 * unit_, "-text",
                        tk.drawn(candle_text(candles_.size() - 1)), "-anchor", "w", "-fill",
                        chart::CHART_TITLE, "-font", text_font});
  draw_legend(l, l.left, 30 * unit_, false);
  tk.call({canvas_, "create", "text", width_ - 8.0, height_ - 8 * unit_, "-text",
           tk.drawn(tr("chart_hint") + " · " + tr("chart_hint_live")), "-anchor", "e", "-fill",
           chart::CHART_TEXT, "-font", text_font, "-tags", "hint"});
  // What was wrong with the file, and what the drawing did about it, at the
  // top of the price pane.
  if (!status.empty()) {
    // A right-to-left line starts at the pane's right edge, as it reads.
    const bool rtl = tk::reads_right_to_left(status);
    const int wrap = std::max(100, static_cast<int>(l.width()) - 8);
    tk.call({canvas_, "create", "text", rtl ? l.right - 4 : l.left + 4, l.price_top + 4, "-text",
             tk.drawn(status, text_font, wrap), "-anchor", rtl ? "ne" : "nw", "-justify",
             rtl ? "right" : "left", "-width", wrap, "-fill", chart::CHART_ERROR, "-font",
             text_font, "-tags", "faults"});
  }
  create_crosshair();
  return true;
}

std::string ChartWindow::fault_text(std::size_t beyond) const {
  std::string text;
  for (const auto& [count, key] : {std::pair{faults_.out_of_order, "chart_out_of_order"},
                                   {faults_.repeated, "chart_repeated"},
                                   {faults_.bad_range, "chart_bad_range"},
                                   {beyond, "chart_beyond"}}) {
    if (count == 0) continue;
    if (!text.empty()) text += " · ";
    text += fill(tr(key), std::to_string(count));
  }
  return text;
}

void ChartWindow::draw_last_price(const Layout& l, double y, double label_y,
                                  const std::string& colour) {
  tk::Interp& tk = ctx_.tk;
  const std::string text = chart::fixed_text(candles_.back().close, precision_.price);
  tk.call({canvas_, "create", "line", l.left, y, l.right, y, "-fill", colour, "-dash",
           tk::Word::list({4, 3}), "-tags", "last_price"});
  const std::string label = tk.call({canvas_, "create", "text", l.right + 6, label_y, "-text", text,
                                     "-anchor", "w", "-fill", chart::CHART_LAST_PRICE_TEXT, "-font",
                                     font(CHART_FONT), "-tags", "last_price_label"});
  const std::vector<double> b = numbers(tk.call({canvas_, "bbox", label}));
  const std::string box =
      tk.call({canvas_, "create", "rectangle", b[0] - 3, b[1] - 1, b[2] + 3, b[3] + 1, "-fill",
               colour, "-outline", "", "-tags", "last_price_box"});
  tk.call({canvas_, "raise", label, box});
  drawn_last_ = {y, label_y, colour, text};
}

bool ChartWindow::move_last_price(const Layout& l, double y, double label_y,
                                  const std::string& colour) {
  tk::Interp& tk = ctx_.tk;
  const DrawnLast now{y, label_y, colour,
                      chart::fixed_text(candles_.back().close, precision_.price)};
  if (now.y != drawn_last_.y || now.colour != drawn_last_.colour) {
    tk.call({canvas_, "coords", "last_price", l.left, y, l.right, y});
    tk.call({canvas_, "itemconfigure", "last_price", "-fill", colour});
    if (!repaint_part()) return false;
  }
  if (!(now == drawn_last_)) {
    tk.call({canvas_, "coords", "last_price_label", l.right + 6, label_y});
    tk.call({canvas_, "itemconfigure", "last_price_label", "-text", now.text});
    const std::vector<double> b = numbers(tk.call({canvas_, "bbox", "last_price_label"}));
    tk.call({canvas_, "coords", "last_price_box", b[0] - 3, b[1] - 1, b[2] + 3, b[3] + 1});
    tk.call({canvas_, "itemconfigure", "last_price_box", "-fill", colour});
    if (!repaint_part()) return false;
  }
  drawn_last_ = now;
  return true;
}

bool ChartWindow::repaint_part() {
  const std::uint64_t drawing = drawings_;
  ctx_.tk.update_idletasks();
  return drawing == drawings_ && exists();
}

bool ChartWindow::draw_legend(const Layout& l, double x, double y, bool again) {
  tk::Interp& tk = ctx_.tk;
  const tk::Word text_font = font(CHART_FONT);
  legend_.clear();
  const int decimals = precision_.price;
  using chart::Study;
  // Each entry: its study, the text before its values, and the values at a
  // candle.
  const auto value = [](const std::vector<double>& line, int d) {
    return [&line, d](std::size_t i) { return line_value(line, i, d); };
  };
  const std::vector<std::tuple<Study, std::string, std::function<std::string(std::size_t)>>>
      overlays = {
          {Study::sma20, "SMA20 ", value(lines_.sma20, decimals)},
          {Study::sma50, "SMA50 ", value(lines_.sma50, decimals)},
          {Study::sma200, "SMA200 ", value(lines_.sma200, decimals)},
          {Study::ema12, "EMA12 ", value(lines_.ema12, decimals)},
          {Study::ema26, "EMA26 ", value(lines_.ema26, decimals)},
          {Study::bollinger, "BOLL ",
           [this, decimals](std::size_t i) {
             return concat({line_value(lines_.bollinger.upper, i, decimals), "/",
                            line_value(lines_.bollinger.middle, i, decimals), "/",
                            line_value(lines_.bollinger.lower, i, decimals)});
           }},
      };
  const std::size_t newest = candles_.size() - 1;
  // The part of the legend being drawn: the overlays', the RSI pane's or
  // the MACD pane's, each with a tag of its own.
  std::string part;
  // Drawing again, each part replaces its old items, goes below the keys
  // where a drawing afresh puts it, and is repainted on its own.
  const auto begin_part = [&](const char* name) {
    part = std::string("legend_") + name;
    if (again) tk.call({canvas_, "delete", part});
  };
  const auto end_part = [&] {
    if (!again) return true;
    tk.call({canvas_, "lower", part, "hint"});
    return repaint_part();
  };
  // One text item of the legend, remembered with how it reads at a candle.
  const auto entry = [&](double at_x, double at_y, const char* colour, const std::string& name,
                         std::function<std::string(std::size_t)> values, const std::string& tag) {
    const std::string item = tk.call(
        {canvas_, "create", "text", at_x, at_y, "-text", name + values(newest), "-anchor", "w",
         "-fill", colour, "-font", text_font, "-tags", tk::Word::list({"legend", part, tag})});
    legend_.emplace_back(item, [name, values](std::size_t i) { return name + values(i); });
    return numbers(tk.call({canvas_, "bbox", item}))[2];
  };
  begin_part("overlays");
  for (const auto& [study, name, values] : overlays) {
    if (!choices_.shows(study)) continue;
    const char* colour = chart::study_colour(study);
    tk.call({canvas_, "create", "line", x, y, x + 10 * unit_, y, "-fill", colour, "-width", 2,
             "-tags", tk::Word::list({"legend", part})});
    x = entry(x + 13 * unit_, y, colour, name, values, chart::study_name(study)) + 10 * unit_;
  }
  if (!end_part()) return false;
  // The panes' legends stand at their top left corners.
  const double inset = 4 * unit_;
  if (choices_.shows(Study::rsi)) {
    begin_part("rsi");
    entry(l.left + inset, l.rsi_top + 8 * unit_, chart::CHART_RSI, "RSI(14) ", value(lines_.rsi, 2),
          "RSI");
    if (!end_part()) return false;
  }
  if (choices_.shows(Study::macd)) {
    begin_part("macd");
    const int d = std::min(decimals + 2, 10);
    double at = entry(l.left + inset, l.macd_top + 8 * unit_, chart::CHART_MACD, "MACD(12,26,9) ",
                      value(lines_.macd.line, d), "MACD");
    at = entry(at + 8 * unit_, l.macd_top + 8 * unit_, chart::CHART_MACD_SIGNAL, "",
               value(lines_.macd.signal, d), "MACD_signal");
    entry(at + 8 * unit_, l.macd_top + 8 * unit_, chart::CHART_TEXT, "",
          value(lines_.macd.histogram, d), "MACD_histogram");
    if (!end_part()) return false;
  }
  return true;
}

void ChartWindow::show_legend_at(std::size_t index) {
  for (const auto& [item, text] : legend_) {
    ctx_.tk.call({canvas_, "itemconfigure", item, "-text", text(index)});
  }
}

void ChartWindow::create_crosshair() {
  tk::Interp& tk = ctx_.tk;
  const tk::Word text_font = font(CHART_FONT);
  auto create = [&](std::vector<tk::Word> words) {
    words.insert(words.begin(), {canvas_, "create"});
    words.insert(words.end(), {"-state", "hidden"});
    return tk.call(words);
  };
  cross_x_ = create(
      {"line", 0, 0, 0, 0, "-fill", chart::CHART_CROSSHAIR, "-dash", tk::Word::list({3, 3})});
  cross_y_ = create(
      {"line", 0, 0, 0, 0, "-fill", chart::CHART_CROSSHAIR, "-dash", tk::Word::list({3, 3})});
  cross_price_box_ = create({"rectangle", 0, 0, 0, 0, "-fill", "#2a2a40", "-outline", ""});
  cross_price_ = create({"text", 0, 0, "-anchor", "w", "-fill", "#ffffff", "-font", text_font,
                         "-tags", "crosshair_price"});
  cross_time_box_ = create({"rectangle", 0, 0, 0, 0, "-fill", "#2a2a40", "-outline", ""});
  cross_time_ = create({"text", 0, 0, "-anchor", "n", "-fill", "#ffffff", "-font", text_font});
}

std::string ChartWindow::candle_text(std::size_t index) const {
  const market::Candle& c = candles_[index];
  const int decimals = precision_.price;
  // The change follows the close without a word, as on a trader's chart:
  // with the words the line would not fit the window in every language.
  std::string close = chart::fixed_text(c.close, decimals);
  if (index > 0) {
    close += ' ';
    close += chart::change_text(c.close, candles_[index - 1].close, decimals);
  }
  std::string time = chart::readout_time_text(c.time);
  if (forming_ && index + 1 == candles_.size()) time += concat({" (", tr("chart_forming"), ")"});
  return concat({tr("time"),
                 " ",
                 time,
                 "  ",
                 tr("open"),
                 " ",
                 chart::fixed_text(c.open, decimals),
                 "  ",
                 tr("high"),
                 " ",
                 chart::fixed_text(c.high, decimals),
                 "  ",
                 tr("low"),
                 " ",
                 chart::fixed_text(c.low, decimals),
                 "  ",
                 tr("close"),
                 " ",
                 close,
                 "  ",
                 tr("volume"),
                 " ",
                 chart::volume_text(c.volume)});
}

void ChartWindow::move_crosshair(int x, int y) {
  if (!charted() || info_item_.empty() || !exists()) return;
  tk::Interp& tk = ctx_.tk;
  const Layout l = layout();
  if (x < l.left || x > l.right || y < l.price_top || y > l.bottom) {
    hide_crosshair();
    return;
  }
  // Where the last drawing put the candles (chart::aligned_first).
  const double slot = l.width() / view_.count();
  const double drawn_first = chart::aligned_first(view_.first(), group_);
  const double at = std::floor(drawn_first + (x - l.left) / slot);
  const auto index =
      static_cast<std::size_t>(std::clamp(at, 0.0, static_cast<double>(candles_.size() - 1)));
  const double cx = std::round(l.left + (index + 0.5 - drawn_first) * slot);
  tk.call({canvas_, "coords", cross_x_, cx, l.price_top, cx, l.bottom});
  tk.call({canvas_, "coords", cross_y_, l.left, y, l.right, y});

  std::string value;
  if (y <= l.price_bottom) {
    // In the file's own precision, as the values line and the last price;
    // in per cent on the percentage scale.
    const double price = prices_.value_at(y);
    value = choices_.scale == chart::PriceScale::percentage && percent_base_ > 0
                ? chart::percent_text(price, percent_base_, 2)
                : chart::fixed_text(price, precision_.price);
  }
  const double half = std::stod(tk.call({"font", "metrics", font(CHART_FONT), "-linespace"})) / 2;
  const double price_y =
      std::clamp(static_cast<double>(y), l.price_top + half, l.price_bottom - half);
  tk.call({canvas_, "coords", cross_price_, l.right + 6, price_y});
  tk.call({canvas_, "itemconfigure", cross_price_, "-text", value, "-anchor", "w"});
  tk.call({canvas_, "coords", cross_time_, cx, l.bottom + 4});
  tk.call({canvas_, "itemconfigure", cross_time_, "-text",
           chart::readout_time_text(candles_[index].time)});
  tk.call({canvas_, "itemconfigure", info_item_, "-text", tk.drawn(candle_text(index))});
  show_legend_at(index);
  // The price label shows only over the price pane. A hidden item has no
  // bounding box, so the labels are shown before their boxes are fitted.
  for (const std::string* item : {&cross_x_, &cross_y_, &cross_time_box_, &cross_time_}) {
    tk.call({canvas_, "itemconfigure", *item, "-state", "normal"});
  }
  for (const std::string* item : {&cross_price_box_, &cross_price_}) {
    tk.call({canvas_, "itemconfigure", *item, "-state", value.empty() ? "hidden" : "normal"});
  }
  // The pointer's price at the axis would cover the last price's label
  // (or be covered by it): it moves inside the plot instead, against the
  // axis on the same row, so that both stay readable.
  if (!value.empty()) {
    const std::vector<double> at = numbers(tk.call({canvas_, "bbox", cross_price_}));
    const std::vector<double> last = numbers(tk.call({canvas_, "bbox", "last_price_box"}));
    if (at[1] - 1 < last[3] && last[1] < at[3] + 1) {
      tk.call({canvas_, "coords", cross_price_, l.right - 6, price_y});
      tk.call({canvas_, "itemconfigure", cross_price_, "-anchor", "e"});
    }
  }
  for (const auto& [box, label] :
       {std::pair{&cross_price_box_, &cross_price_}, {&cross_time_box_, &cross_time_}}) {
    std::vector<double> b = numbers(tk.call({canvas_, "bbox", *label}));
    tk.call({canvas_, "coords", *box, b[0] - 3, b[1] - 1, b[2] + 3, b[3] + 1});
  }
}

void ChartWindow::hide_crosshair_items() {
  for (const std::string* item :
       {&cross_x_, &cross_y_, &cross_price_box_, &cross_price_, &cross_time_box_, &cross_time_}) {
    ctx_.tk.call({canvas_, "itemconfigure", *item, "-state", "hidden"});
  }
}

void ChartWindow::hide_crosshair() {
  if (!charted() || info_item_.empty() || !exists()) return;
  hide_crosshair_items();
  ctx_.tk.call({canvas_, "itemconfigure", info_item_, "-text",
                ctx_.tk.drawn(candle_text(candles_.size() - 1))});
  show_legend_at(candles_.size() - 1);
}

void choose_and_open_chart(AppContext& ctx, const std::string& parent) {
  std::error_code error;
  // The form with an error code does not throw when the working folder cannot be determined, for
  // example because it was deleted. The chooser then starts at ".".
  std::filesystem::path folder = std::filesystem::current_path(error);
  const std::string chosen =
      ctx.dialogs.choose_csv_file(parent, tr("open_chart"), error ? "." : folder.string());
  if (chosen.empty()) return;
  ChartWindow::open(ctx, chosen);
}

}  // namespace kd

#include "windows/chart_window.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <sstream>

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
// labels below and the price labels on the right.
constexpr double TOP = 42;
constexpr double BOTTOM = 22;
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

// The four numbers of a canvas bbox; zeros when the item has none.
std::vector<double> numbers(const std::string& text) {
  std::vector<double> out;
  std::istringstream in(text);
  double value = 0;
  while (in >> value) out.push_back(value);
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
      ma_short_ = std::move(data.ma_short);
      ma_long_ = std::move(data.ma_long);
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
  tk.call({"canvas", canvas_, "-bg", chart::CHART_BACKGROUND, "-highlightthickness", 0, "-bd", 0,
           "-width", width, "-height", height, "-cursor", "crosshair"});
  tk.call({"pack", canvas_, "-fill", "both", "-expand", 1});
  // Every drawing deletes the canvas's items and makes them anew: the
  // colours stay allocated meanwhile.
  tk::hold_colours(
      tk, canvas_,
      {chart::CHART_BACKGROUND, chart::CHART_GRID, chart::CHART_TEXT, chart::CHART_TITLE,
       chart::CHART_CROSSHAIR, chart::CHART_MA_SHORT, chart::CHART_MA_LONG, chart::CHART_ERROR,
       chart::CHART_GREEN, chart::CHART_RED, chart::CHART_LAST_PRICE_TEXT, "#2a2a40", "#ffffff"});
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
  for (const char* key : {"<Control-Key-s>", "<Control-Key-S>"}) {
    bind(window_, key, "", [self](const tk::Args&) { self->save_image(); });
  }
  for (const char* key : {"<Control-Key-l>", "<Control-Key-L>"}) {
    bind(window_, key, "", [self](const tk::Args&) { self->set_following(!self->following()); });
  }
  tk.call({"focus", canvas_});
}

ChartWindow::Layout ChartWindow::layout() const {
  Layout l{};
  const double u = unit_;
  l.left = LEFT * u;
  l.right = std::max(l.left + 10, width_ - RIGHT_AXIS * u);
  const double panes = std::max(40.0, height_ - (TOP + BOTTOM + PANE_GAP) * u);
  l.price_top = TOP * u;
  l.price_bottom = l.price_top + std::round(panes * 0.75);
  l.volume_top = l.price_bottom + PANE_GAP * u;
  l.volume_bottom = l.price_top + panes + PANE_GAP * u;
  return l;
}

void ChartWindow::resize(int width, int height) {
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
}

void ChartWindow::drag(int x) {
  if (!charted()) return;
  const double target = drag_first_ - (x - drag_x_) * view_.count() / layout().width();
  view_.pan(target - view_.first());
  redraw();
}

void ChartWindow::home() {
  if (!charted()) return;
  view_.home();
  redraw();
}

void ChartWindow::redraw() {
  if (!exists() || canvas_.empty()) return;
  ctx_.tk.call({canvas_, "delete", "all"});
  info_item_.clear();
  if (reading_) {
    draw_reading();
  } else if (error_) {
    draw_message();
  } else {
    draw_chart();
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

void ChartWindow::draw_chart() {
  tk::Interp& tk = ctx_.tk;
  const Layout l = layout();
  const tk::Word text_font = font(CHART_FONT);
  const chart::ChartColours colours = chart::market_colours(CURRENT_LANG.get());
  const double count = view_.count();
  const double first = view_.first();
  const double slot = l.width() / count;

  group_ = chart::group_size(count, l.width(), MIN_COLUMN_PX);
  const std::vector<chart::Column>& columns = column_cache_.columns(candles_, first, count, group_);

  // The scales: every visible column and average fits.
  const chart::Scale prices =
      chart::price_scale(columns, {&ma_short_, &ma_long_}, l.price_top, l.price_bottom);
  const chart::Scale volumes = chart::volume_scale(columns, l.volume_top, l.volume_bottom);
  // The crosshair reads prices back from the last drawing's scale.
  prices_ = prices;
  const auto candle_x = [&](double index) { return l.left + view_.x_of(index, l.width()); };

  // Grid and labels of the price axis.
  const int targets =
      std::max(2, static_cast<int>((l.price_bottom - l.price_top) / (PRICE_LABEL_GAP * unit_)));
  const chart::AxisTicks ticks = chart::axis_ticks(prices.low, prices.high, targets);
  // The last price's label stands on the axis too: a step's label that it
  // would cover is left out, its grid line kept.
  const double last_y = std::round(prices.y_within(candles_.back().close));
  const double label_height = std::stod(tk.call({"font", "metrics", text_font, "-linespace"})) + 2;
  for (const double value : ticks.values) {
    const double y = prices.y_of(value);
    tk.call({canvas_, "create", "line", l.left, y, l.right, y, "-fill", chart::CHART_GRID});
    if (std::abs(y - last_y) < label_height) continue;
    tk.call({canvas_, "create", "text", l.right + 6, y, "-text",
             chart::fixed_text(value, ticks.decimals), "-anchor", "w", "-fill", chart::CHART_TEXT,
             "-font", text_font, "-tags", "price_step"});
  }
  // Grid and labels of the time axis.
  if (!columns.empty()) {
    const double seconds_per_px = static_cast<double>(interval_) / slot;
    const chart::TimeStep step =
        chart::choose_time_step(TIME_LABEL_GAP * unit_ * seconds_per_px, interval_);
    const auto first_index = static_cast<std::size_t>(first);
    const auto last_index = static_cast<std::size_t>(std::ceil(first + count)) - 1;
    // When every candle has room for a label of its own, each gets one.
    const auto time_ticks = slot >= TIME_LABEL_GAP * unit_
                                ? chart::candle_ticks(candles_, first_index, last_index, interval_)
                                : chart::time_ticks(candles_, first_index, last_index, step,
                                                    interval_, TIME_LABEL_GAP * unit_ / slot);
    for (const chart::TimeTick& tick : time_ticks) {
      const double x = candle_x(tick.index + 0.5);
      // A label is centred on its candle: keep it whole inside the plot.
      if (x < l.left + TIME_LABEL_MARGIN * unit_ || x > l.right - TIME_LABEL_MARGIN * unit_)
        continue;
      tk.call({canvas_, "create", "line", x, l.price_top, x, l.volume_bottom, "-fill",
               chart::CHART_GRID});
      tk.call({canvas_, "create", "text", x, l.volume_bottom + 4, "-text", tick.label, "-anchor",
               "n", "-fill", chart::CHART_TEXT, "-font", text_font});
    }
  }
  // The panes' frames.
  tk.call({canvas_, "create", "line", l.left, l.price_bottom + PANE_GAP * unit_ / 2, l.right,
           l.price_bottom + PANE_GAP * unit_ / 2, "-fill", chart::CHART_CROSSHAIR});
  tk.call({canvas_, "create", "line", l.right, l.price_top, l.right, l.volume_bottom, "-fill",
           chart::CHART_CROSSHAIR});
  tk.call({canvas_, "create", "text", l.right + 6, l.volume_top, "-text",
           chart::volume_text(volumes.high), "-anchor", "nw", "-fill", chart::CHART_TEXT, "-font",
           text_font});

  // Candles: one polygon per column, its outline drawing the wick and its
  // fill the body. Volume: one polygon per colour, its bars joined along
  // the base line (where it has no area, so nothing shows), which keeps the
  // number of items to about one per column. Bodies and bars are `body`
  // whole pixels wide, the wick on one of them.
  const double column_px = slot * static_cast<double>(group_);
  const int body = chart::body_width(column_px);
  std::vector<tk::Word> short_line;
  std::vector<tk::Word> long_line;
  std::vector<tk::Word> rising_volume = {canvas_, "create", "polygon"};
  std::vector<tk::Word> falling_volume = rising_volume;
  const tk::Word fill("-fill");
  const tk::Word outline("-outline");
  const tk::Word rising(colours.rising);
  const tk::Word falling(colours.falling);
  const tk::Word base = px(l.volume_bottom);
  drawn_columns_ = 0;
  for (const chart::Column& c : columns) {
    const double x = std::round(candle_x((c.first + c.last + 1) / 2.0));
    if (x < l.left || x > l.right) continue;
    ++drawn_columns_;
    const bool up = c.close >= c.open;
    const tk::Word& colour = up ? rising : falling;
    const double top = std::round(prices.y_within(std::max(c.open, c.close)));
    const double bottom = std::max(top + 1, std::round(prices.y_within(std::min(c.open, c.close))));
    const tk::Word cx = px(x), left = px(x - body / 2), right = px(x - body / 2 + body - 1);
    const tk::Word top_y = px(top), bottom_y = px(bottom);
    // The outline runs down the upper wick, round the body's right half,
    // down the lower wick and back up, and round the body's left half.
    tk.call({canvas_,  "create", "polygon", cx,       px(prices.y_within(c.high)),
             cx,       top_y,    right,     top_y,    right,
             bottom_y, cx,       bottom_y,  cx,       px(prices.y_within(c.low)),
             cx,       bottom_y, left,      bottom_y, left,
             top_y,    cx,       top_y,     fill,     colour,
             outline,  colour});
    // Without an outline a polygon covers the pixels inside it: one more
    // to the right.
    const tk::Word bar_right = px(x - body / 2 + body), bar_y = px(volumes.y_of(c.volume));
    std::vector<tk::Word>& bars = up ? rising_volume : falling_volume;
    bars.insert(bars.end(), {left, base, left, bar_y, bar_right, bar_y, bar_right, base});
    for (auto [average, line] : {std::pair{&ma_short_, &short_line}, {&ma_long_, &long_line}}) {
      const double value = (*average)[c.last];
      if (!std::isfinite(value)) continue;
      line->push_back(cx);
      line->push_back(px(prices.y_within(value)));
    }
  }
  for (auto [bars, colour] : {std::pair{&rising_volume, &rising}, {&falling_volume, &falling}}) {
    if (bars->size() < 3 + 6) continue;  // a polygon needs three points
    bars->insert(bars->end(), {fill, *colour, outline, "", "-tags", "volume"});
    tk.call(*bars);
  }
  for (auto [line, colour] :
       {std::pair{&short_line, chart::CHART_MA_SHORT}, {&long_line, chart::CHART_MA_LONG}}) {
    if (line->size() < 4) continue;
    std::vector<tk::Word> words = {canvas_, "create", "line"};
    words.insert(words.end(), line->begin(), line->end());
    words.insert(words.end(), {"-fill", colour, "-width", 1});
    tk.call(words);
  }

  const market::Candle& last = candles_.back();
  draw_last_price(l, std::round(prices.y_within(last.close)),
                  last.close >= last.open ? colours.rising : colours.falling);

  // The values line, legend and hint above the plot.
  info_item_ = tk.call({canvas_, "create", "text", l.left, 12 * unit_, "-text",
                        tk.drawn(candle_text(candles_.size() - 1)), "-anchor", "w", "-fill",
                        chart::CHART_TITLE, "-font", text_font});
  draw_legend(l.left, 30 * unit_);
  tk.call({canvas_, "create", "text", width_ - 8.0, 30 * unit_, "-text",
           tk.drawn(tr("chart_hint") + " · " + tr("chart_hint_live")), "-anchor", "e", "-fill",
           chart::CHART_TEXT, "-font", text_font});
  // What was wrong with the file, and what the drawing did about it, at the
  // top of the price pane.
  const std::string status = fault_text(chart::columns_beyond(prices, columns));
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

void ChartWindow::draw_last_price(const Layout& l, double y, const std::string& colour) {
  tk::Interp& tk = ctx_.tk;
  tk.call({canvas_, "create", "line", l.left, y, l.right, y, "-fill", colour, "-dash",
           tk::Word::list({4, 3}), "-tags", "last_price"});
  const std::string label = tk.call({canvas_, "create", "text", l.right + 6, y, "-text",
                                     chart::fixed_text(candles_.back().close, precision_.price),
                                     "-anchor", "w", "-fill", chart::CHART_LAST_PRICE_TEXT, "-font",
                                     font(CHART_FONT), "-tags", "last_price_label"});
  const std::vector<double> b = numbers(tk.call({canvas_, "bbox", label}));
  const std::string box =
      tk.call({canvas_, "create", "rectangle", b[0] - 3, b[1] - 1, b[2] + 3, b[3] + 1, "-fill",
               colour, "-outline", "", "-tags", "last_price_box"});
  tk.call({canvas_, "raise", label, box});
}

void ChartWindow::draw_legend(double x, double y) {
  tk::Interp& tk = ctx_.tk;
  const tk::Word text_font = font(CHART_FONT);
  for (auto [period, colour] : {std::pair{chart::SHORT_PERIOD, chart::CHART_MA_SHORT},
                                std::pair{chart::LONG_PERIOD, chart::CHART_MA_LONG}}) {
    tk.call({canvas_, "create", "line", x, y, x + 16, y, "-fill", colour, "-width", 2});
    std::string item =
        tk.call({canvas_, "create", "text", x + 20, y, "-text", "MA" + std::to_string(period),
                 "-anchor", "w", "-fill", colour, "-font", text_font, "-tags", "legend"});
    x = numbers(tk.call({canvas_, "bbox", item}))[2] + 14;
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
  return concat({tr("time"),
                 " ",
                 chart::readout_time_text(c.time),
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
  if (x < l.left || x > l.right || y < l.price_top || y > l.volume_bottom) {
    hide_crosshair();
    return;
  }
  const double at = std::floor(view_.index_at(x - l.left, l.width()));
  const auto index =
      static_cast<std::size_t>(std::clamp(at, 0.0, static_cast<double>(candles_.size() - 1)));
  const double cx = std::round(l.left + view_.x_of(index + 0.5, l.width()));
  tk.call({canvas_, "coords", cross_x_, cx, l.price_top, cx, l.volume_bottom});
  tk.call({canvas_, "coords", cross_y_, l.left, y, l.right, y});

  std::string value;
  if (y <= l.price_bottom) {
    // In the file's own precision, as the values line and the last price.
    value = chart::fixed_text(prices_.value_at(y), precision_.price);
  }
  tk.call({canvas_, "coords", cross_price_, l.right + 6, y});
  tk.call({canvas_, "itemconfigure", cross_price_, "-text", value});
  tk.call({canvas_, "coords", cross_time_, cx, l.volume_bottom + 4});
  tk.call({canvas_, "itemconfigure", cross_time_, "-text",
           chart::readout_time_text(candles_[index].time)});
  tk.call({canvas_, "itemconfigure", info_item_, "-text", tk.drawn(candle_text(index))});
  // The price label shows only over the price pane. A hidden item has no
  // bounding box, so the labels are shown before their boxes are fitted.
  for (const std::string* item : {&cross_x_, &cross_y_, &cross_time_box_, &cross_time_}) {
    tk.call({canvas_, "itemconfigure", *item, "-state", "normal"});
  }
  for (const std::string* item : {&cross_price_box_, &cross_price_}) {
    tk.call({canvas_, "itemconfigure", *item, "-state", value.empty() ? "hidden" : "normal"});
  }
  for (const auto& [box, label] :
       {std::pair{&cross_price_box_, &cross_price_}, {&cross_time_box_, &cross_time_}}) {
    std::vector<double> b = numbers(tk.call({canvas_, "bbox", *label}));
    tk.call({canvas_, "coords", *box, b[0] - 3, b[1] - 1, b[2] + 3, b[3] + 1});
  }
}

void ChartWindow::hide_crosshair() {
  if (!charted() || info_item_.empty() || !exists()) return;
  for (const std::string* item :
       {&cross_x_, &cross_y_, &cross_price_box_, &cross_price_, &cross_time_box_, &cross_time_}) {
    ctx_.tk.call({canvas_, "itemconfigure", *item, "-state", "hidden"});
  }
  ctx_.tk.call({canvas_, "itemconfigure", info_item_, "-text",
                ctx_.tk.drawn(candle_text(candles_.size() - 1))});
}

void choose_and_open_chart(AppContext& ctx, const std::string& parent) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::current_path(error);
  const std::string chosen =
      ctx.dialogs.choose_csv_file(parent, tr("open_chart"), error ? "." : folder.string());
  if (chosen.empty()) return;
  ChartWindow::open(ctx, chosen);
}

}  // namespace kd

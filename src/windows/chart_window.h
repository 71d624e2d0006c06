// The candlestick chart of one candle CSV file: candles and volume on the
// result window's dark look, two moving averages, price and time axes, a
// crosshair, a values line and a last-price line; zoom by wheel or keys, pan
// by dragging or keys, and Home; Save image and Follow live
// (chart_window_live.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chart/candle_faults.h"
#include "chart/chart_scale.h"
#include "chart/chart_view.h"
#include "chart/column_cache.h"
#include "market/candle_file.h"
#include "tk/gui_notice.h"
#include "windows/live_follow.h"
#include "windows/toplevel_window.h"

namespace kd {

// The key of every chart window in the position store.
inline constexpr const char* CHART_WINDOW_KEY = "chart_window";

// A top-level window of its own (a child of the root window, so it outlives
// the window it was opened from) showing one file. Any number may be open.
// The file is read once, on a thread of its own, while the window shows that
// it is reading it: every window stays live meanwhile, and closing the
// window stops the read. A change of language builds the window again from
// the candles already read, keeping the view. A file
// that cannot be charted shows why, in the current language, instead of a
// chart. Candles that cannot all be right (rows out of time order, repeated
// times, a high below its low) are mended as mend_candles() says, and one
// absurd value is drawn at the pane's edge (chart_scale.h); a status line at
// the top of the price pane counts each kind.
//
// Drawing is bounded by the window's width, not by the file: when more
// candles are visible than fit in columns of MIN_COLUMN_PX pixels,
// neighbouring candles are merged into one column (chart/columns.h), and
// every drawing replaces the previous one.
class ChartWindow : public TopLevelWindow {
 public:
  static constexpr double MIN_COLUMN_PX = 3;

  // Opens the chart of `data_file` at once and starts reading the file; the
  // chart is drawn when the GUI thread's event loop has taken the candles
  // read (reading() is then false). Never throws for a bad file.
  static std::shared_ptr<ChartWindow> open(AppContext& ctx, std::string data_file);
  ~ChartWindow() override;

  // True until the file has been read (or found unreadable).
  bool reading() const { return reading_; }
  const std::string& data_file() const { return data_file_; }
  const std::string& canvas() const { return canvas_; }
  const chart::ChartView& view() const { return view_; }
  const std::vector<market::Candle>& candles() const { return candles_; }
  // Why the file could not be charted, when it could not.
  const std::optional<market::CandleFileError>& error() const { return error_; }
  // What the last drawing drew: its columns and how many candles each holds.
  std::size_t drawn_columns() const { return drawn_columns_; }
  std::size_t group() const { return group_; }

  // The handlers of the canvas's events, in canvas pixels. `steps` of the
  // wheel: positive zooms in, negative out, around the pointer at `x`.
  void zoom(int x, int steps);
  void start_drag(int x);
  void drag(int x);
  void home();
  // The keys' zoom, `steps` as the wheel's around the middle of the plot, and
  // pan, by `views` times the candles in view (positive towards the newer
  // end).
  void zoom_middle(int steps);
  void pan_views(double views);
  void resize(int width, int height);
  void move_crosshair(int x, int y);
  void hide_crosshair();

  // Draws the chart (or the message) afresh for the current size and view.
  void redraw();

  // The chart's own entries of its right-click menu: Save image and the
  // Follow live check entry.
  void add_menu_entries(const std::string& menu) override;
  // Saves the window as it shows as a PNG file beside the CSV file
  // (chart::chart_image_path(), numbered when taken) and says where, or
  // why it could not, in a message box. Returns the name written, or ""
  // when nothing was.
  std::string save_image();
  // Starts or stops following the file live (see live_follow.h): the
  // service the program's downloads use (its origin and authorities from
  // the environment, as at start-up) is asked for the newest candles of
  // the file's instrument and interval; each answer updates the forming
  // candle and appends new ones in the chart's candles, never in the file.
  // A status line at the foot of the window says when the chart last
  // changed so, or why it cannot. Off by default; closing the window stops
  // it at once.
  void set_following(bool on);
  bool following() const { return following_; }
  // The status line's text; empty when not following.
  const std::string& live_status() const { return live_status_; }
  // The time between two requests while following; LIVE_PERIOD unless
  // changed (say, by a test).
  void set_live_period(std::chrono::milliseconds period) { live_period_ = period; }
  // Takes the service's newest candles into the chart (see
  // chart::merge_newest()) and draws the chart again when they changed it.
  void take_newest(const NewestCandles& newest);

 private:
  friend class TopLevelWindow;
  ChartWindow(AppContext& ctx, std::string data_file);
  void build() override;
  void bind_events();
  // Where the parts of the chart go inside a canvas of the current size.
  struct Layout {
    double left, right, price_top, price_bottom, volume_top, volume_bottom;
    double width() const { return right - left; }
  };
  Layout layout() const;
  struct ReadOutcome;
  // Takes what the reading thread made and draws it; on the GUI thread.
  void take_outcome();
  bool charted() const { return !reading_ && !error_; }
  void draw_reading();
  void draw_message();
  // Draws `text` (several lines) in the middle of the canvas in `colour`,
  // wrapped to its width, with canvas tag `tag`, instead of a chart.
  void draw_centred(const std::string& text, const char* colour, const char* tag);
  void draw_chart();
  void draw_legend(double x, double y);
  // The dashed line across the price pane at the last close and its label
  // at the price axis, both in the colour of the last candle.
  void draw_last_price(const Layout& l, double y, const std::string& colour);
  void create_crosshair();
  // The status line of what was wrong with the file (faults_) and how many
  // of the drawn columns lie beyond the price scale (`beyond`), each kind
  // with its count; empty when nothing was.
  std::string fault_text(std::size_t beyond) const;
  // The crosshair's line of values for candle `index`: its time, prices in
  // the file's own precision, its change against the close before it and
  // its volume in few characters.
  std::string candle_text(std::size_t index) const;

  std::string data_file_;
  std::vector<market::Candle> candles_;
  std::optional<market::CandleFileError> error_;
  chart::CandleFaults faults_;   // what was wrong with the file, mended on reading
  market::Precision precision_;  // how many decimals the file's prices have
  std::vector<double> ma_short_;
  std::vector<double> ma_long_;
  std::int64_t interval_ = 60;
  chart::ChartView view_{0};

  std::string canvas_;
  int width_ = 1;
  int height_ = 1;
  double drag_x_ = 0;
  double drag_first_ = 0;
  std::size_t drawn_columns_ = 0;
  std::size_t group_ = 1;
  // The columns of the last drawing, of which a live update makes only the
  // newest again.
  chart::ColumnCache column_cache_;
  // The price scale of the last drawing, which the crosshair reads.
  chart::Scale prices_;
  // The crosshair's items and the line of values at the top.
  std::string info_item_;
  std::string cross_x_;
  std::string cross_y_;
  std::string cross_price_box_;
  std::string cross_price_;
  std::string cross_time_box_;
  std::string cross_time_;

  // One pixel of an ordinary screen in pixels of this display: the margins
  // and label gaps grow with the fonts on a dense screen.
  double unit_ = 1;
  bool reading_ = true;
  // Following live: the check entry's variable, the status line.
  bool following_ = false;
  std::chrono::milliseconds live_period_ = LIVE_PERIOD;
  std::string follow_variable_;
  std::string live_label_;
  std::string live_status_;
  // The status line's words in the current language (none when not
  // following), so that a change of language words it again.
  std::function<std::string()> live_words_;
  void show_live_status(std::function<std::string()> words);
  void take_live_answer(LiveAnswer answer);
  std::unique_ptr<LiveFollow> live_;
  std::shared_ptr<ReadOutcome> outcome_;
  std::unique_ptr<tk::GuiNotice> read_done_;
  std::jthread reader_;  // last: stopped and joined first
};

// Asks for a CSV file in the working folder (the file chooser of
// ctx.dialogs, over `parent`) and opens its chart; does nothing when the
// user cancels.
void choose_and_open_chart(AppContext& ctx, const std::string& parent);

}  // namespace kd

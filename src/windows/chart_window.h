// The candlestick chart of one candle CSV file: candles and volume on the
// result window's dark look, overlays (simple and exponential averages,
// Bollinger bands) and RSI and MACD panes as the reader chooses them, a
// linear, logarithmic or percentage price scale, price and time axes, a
// crosshair, a values line, a legend and a last-price line; zoom by wheel or
// keys, pan by dragging or keys, Home and End; Save image and Follow live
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
#include "chart/chart_choices.h"
#include "chart/chart_data.h"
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
// the top of the price pane counts each kind. A newest candle that was still
// forming when the file was written (market::is_forming) is drawn hollow and
// named so in the values line.
//
// The overlays, panes and scale shown are the chart's choices
// (chart_choices.h): a new chart starts with those kept in "config.json"
// (the defaults when it keeps none), and each change is kept there at once,
// beside the file's other members (not at all while there is no such file,
// before the first start's walk-through has made one). Each
// choice is an entry of the right-click menu and a key
// (add_context_menu_entries lists them).
//
// Drawing is bounded by the window's width, not by the file: when more
// candles are visible than fit in columns of MIN_COLUMN_PX pixels,
// neighbouring candles are merged into one column (chart/columns.h), drawn
// on whole columns (chart::aligned_first), and every drawing replaces the
// previous one.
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
  // A drag pans only between a press of the first button on the canvas
  // and its release: the button held down elsewhere (on another window, or
  // a title bar) and moved over the chart leaves the view as it is.
  void start_drag(int x);
  void drag(int x);
  void end_drag() { dragging_ = false; }
  void home();
  // The keys' zoom, `steps` as the wheel's around the middle of the plot, and
  // pan, by `views` times the candles in view (positive towards the newer
  // end).
  void zoom_middle(int steps);
  void pan_views(double views);
  // Shows the newest candle at the right edge, keeping the zoom.
  void end();
  // Shows or hides `study` (or shows `scale`), redraws and keeps the
  // choice.
  void toggle(chart::Study study);
  void set_scale(chart::PriceScale scale);
  const chart::ChartChoices& choices() const { return choices_; }
  // The lines of the studies, one entry per candle.
  const chart::IndicatorLines& lines() const { return lines_; }
  bool forming() const { return forming_; }
  // The chart's own entries of the right-click menu, one per action and
  // with its key, from actions().
  void add_context_menu_entries(const std::string& menu) override;
  void resize(int width, int height);
  void move_crosshair(int x, int y);
  void hide_crosshair();

  // Draws the chart (or the message) afresh for the current size and view.
  void redraw();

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
  // Where the parts of the chart go inside a canvas of the current size:
  // the price pane, the volume pane and, when shown, the RSI and MACD panes
  // (zero height when hidden), top to bottom; `bottom` is the lowest pane's.
  struct Layout {
    double left, right, price_top, price_bottom, volume_top, volume_bottom;
    double rsi_top, rsi_bottom, macd_top, macd_bottom, bottom;
    double width() const { return right - left; }
  };
  // One thing the reader can do from the menu and a key: a command, or a
  // check (a study) or radio (a scale) entry whose state is the Tcl
  // variable element `state` of menu_var_ ("1" on; the scale's name).
  struct Action {
    enum class Kind { command, check, radio, separator } kind;
    std::string label;
    std::string accelerator;        // the key as the menu shows it
    std::vector<const char*> keys;  // the Tk events that do it
    std::string state;              // the variable element (check, radio)
    std::string value;              // the radio entry's value
    std::function<void()> run;
  };
  // Every action of the chart's menu and keys, in menu order: the one list
  // both are made from.
  std::vector<Action> actions();
  // Sets the menu's variables to the current choices.
  void show_choices_in_menu();
  // Keeps the choices after a change (save_chart_choices); a failure is
  // shown on the status line.
  void keep_choices();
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
  // Draws the chart afresh, or, given `changed_from` (the first candle a
  // live update changed), draws again only the values line, the legend,
  // the last price and, when the change lies within the newest column
  // drawn, that column's items (those tagged "live": its candle, volume
  // and histogram bars and the ends of the study lines); each of these
  // parts is repainted on its own (repaint_part()). The latter is done
  // only when the rest of the drawing stays as it was (the same columns,
  // scales, steps and status line) and the change lies within the newest
  // column or beyond the view; it returns false, having drawn nothing,
  // otherwise. Either way the canvas ends as a drawing afresh would leave
  // it.
  bool draw_chart(std::optional<std::size_t> changed_from);
  // The legend of the shown overlays at (x, y) and of each indicator pane
  // at its top, each line named with its value at candle `index`; remembered
  // in legend_ so that the crosshair can update it.
  // With `again`, the legend is drawn anew over the one drawn before, each
  // part (the overlays', each pane's) repainted on its own; false when the
  // chart was drawn afresh or closed meanwhile, and nothing more is drawn.
  bool draw_legend(const Layout& l, double x, double y, bool again);
  void show_legend_at(std::size_t index);
  // The dashed line across the price pane at the last close (row `y`) and
  // its label at the price axis (centred on row `label_y`, which keeps it
  // inside the pane), both in the colour of the last candle.
  void draw_last_price(const Layout& l, double y, double label_y, const std::string& colour);
  // Moves the last price's line and label drawn before to the same places
  // as draw_last_price() would, changing only what differs, each repainted
  // on its own; false as draw_legend()'s.
  bool move_last_price(const Layout& l, double y, double label_y, const std::string& colour);
  // Repaints what changed on the canvas so far (`update idletasks`), so
  // that the next change is repainted apart from it: a canvas repaints the
  // rectangle that holds everything changed since its last repaint. False
  // when the chart was drawn afresh (redraw()) or its window went away
  // meanwhile.
  bool repaint_part();
  void create_crosshair();
  void hide_crosshair_items();
  // The status line of what was wrong with the file (faults_) and how many
  // of the drawn columns lie beyond the price scale (`beyond`), each kind
  // with its count; empty when nothing was.
  std::string fault_text(std::size_t beyond) const;
  // The crosshair's line of values for candle `index`: its time, prices in
  // the file's own precision, its change against the close before it and
  // its volume in few characters, and, for a forming candle, that it is
  // forming.
  std::string candle_text(std::size_t index) const;

  std::string data_file_;
  std::vector<market::Candle> candles_;
  std::optional<market::CandleFileError> error_;
  chart::CandleFaults faults_;   // what was wrong with the file, mended on reading
  market::Precision precision_;  // how many decimals the file's prices have
  chart::IndicatorLines lines_;
  bool forming_ = false;
  chart::ChartChoices choices_;
  std::string choice_error_;  // why the last change could not be kept
  std::int64_t interval_ = 60;
  chart::ChartView view_{0};

  std::string canvas_;
  int width_ = 1;
  int height_ = 1;
  double drag_x_ = 0;
  double drag_first_ = 0;
  bool dragging_ = false;
  std::size_t drawn_columns_ = 0;
  std::size_t group_ = 1;
  // The columns of the last drawing, of which a live update makes only the
  // newest again.
  chart::ColumnCache column_cache_;
  // What the last drawing afresh depended on beyond the newest column:
  // while it stays the same, a live update draws only that column again.
  // Not the view itself: a view moved along by a candle, or grown by one,
  // mostly leaves every column but the newest on the same pixels.
  struct DrawnFrame {
    int width, height;
    std::size_t group, columns;
    double price_low, price_high, volume_low, volume_high, macd_low, macd_high;
    double percent_base;
    int decimals;
    int body;  // a candle body's width
    std::string status;
    std::vector<int> steps;         // each price step: not shown, grid only, labelled
    std::vector<double> columns_x;  // each column's centre but the newest's
    std::vector<std::pair<double, std::string>> ticks;  // each time label's x and text
    bool operator==(const DrawnFrame&) const = default;
  };
  std::optional<DrawnFrame> drawn_frame_;
  // The last price as drawn: its line's row, its label's row, colour and
  // text.
  struct DrawnLast {
    double y = 0, label_y = 0;
    std::string colour, text;
    bool operator==(const DrawnLast&) const = default;
  };
  DrawnLast drawn_last_;
  // Counts the drawings afresh, so that a drawing in parts sees one made
  // while it repainted.
  std::uint64_t drawings_ = 0;
  // The price scale of the last drawing, which the crosshair reads, and the
  // close the percentage scale counts from.
  chart::Scale prices_;
  double percent_base_ = 0;
  // The legend's texts: each item and how it reads at a candle.
  std::vector<std::pair<std::string, std::function<std::string(std::size_t)>>> legend_;
  // The Tcl array holding the menu entries' states.
  std::string menu_var_;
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
  // Following live (its menu entry's state is menu_var_(live)), and the
  // status line.
  bool following_ = false;
  std::chrono::milliseconds live_period_ = LIVE_PERIOD;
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

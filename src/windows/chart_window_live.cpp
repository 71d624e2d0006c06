// The chart window's Save image and Follow live: the image file, the live
// status line and the newest candles taken in.
#include <algorithm>
#include <ctime>
#include <exception>

#include "chart/image_file.h"
#include "chart/newest_candles.h"
#include "chart/palette.h"
#include "shell/files.h"
#include "shell/strings.h"
#include "shell/texts.h"
#include "tk/shaping.h"
#include "tk/window_image.h"
#include "windows/chart_window.h"
#include "windows/look.h"
#include "workflow/console.h"
#include "workflow/failure_text.h"
#include "workflow/live_candles.h"

namespace kd {

namespace {

// The chart's own font, for the status line.
constexpr FontSpec STATUS_FONT{"Consolas", 9};

// Room for this many candles more than the file's is made when following
// starts, so that appending a candle does not move a million of them.
constexpr std::size_t ROOM_FOR_NEW = 4096;

// The local time of day now, "HH:MM:SS".
std::string clock_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// `text` on one line: a reason of several lines becomes one.
std::string on_one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

std::string ChartWindow::save_image() {
  tk::Interp& tk = ctx_.tk;
  if (!exists()) return "";
  std::string name;
  try {
    // What is saved is what the screen shows: the window in front, the
    // menu that asked gone and the canvas drawn again where it was.
    tk.call({"raise", window_});
    tk.call({"update"});
    if (!exists()) return "";
    const std::string png = tk::window_png(tk, window_);
    AtomicFile file(chart::chart_image_path(data_file_), 0666);
    file.write(png);
    name = file.commit_without_replacing();
  } catch (const tk::WindowNotShown&) {
    ctx_.dialogs.show_error(window_, tr("save_failed"),
                            tr("save_failed") + ":\n" + tr("chart_image_not_shown"));
    return "";
  } catch (const std::exception& e) {
    ctx_.dialogs.show_error(window_, tr("save_failed"), tr("save_failed") + ":\n" + e.what());
    return "";
  }
  log_file_written(name);
  ctx_.dialogs.show_info(window_, tr("save_success"), tr("save_success") + ":\n" + name);
  return name;
}

void ChartWindow::set_following(bool on) {
  if (on == following_) return;
  following_ = on;
  show_choices_in_menu();
  live_.reset();  // the request under way ends at once
  if (!on) {
    show_live_status({});
    return;
  }
  candles_.reserve(candles_.size() + ROOM_FOR_NEW);
  chart::reserve_lines(lines_, candles_.capacity());
  const std::optional<LiveInstrument> what = live_instrument(data_file_);
  if (!what) {
    show_live_status([] { return tr("chart_live_no_name"); });
    return;
  }
  CandleService service;
  try {
    service = candle_service_from_environment();
  } catch (const std::exception& e) {
    show_live_status(
        [reason = on_one_line(e.what())] { return fill(tr("chart_live_failed"), reason); });
    return;
  }
  show_live_status([] { return tr("chart_live_asking"); });
  live_ = std::make_unique<LiveFollow>(
      std::move(service), *what, live_period_, closing(),
      [this](LiveAnswer answer) { take_live_answer(std::move(answer)); });
}

void ChartWindow::take_live_answer(LiveAnswer answer) {
  if (answer.failure) {
    // Worded here, and again after a change of language.
    show_live_status([failure = answer.failure]() -> std::string {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        return fill(tr("chart_live_failed"), on_one_line(failure_text(e)));
      } catch (...) {
        return fill(tr("chart_live_failed"), "");
      }
    });
    return;
  }
  if (!charted()) return;  // the file's own candles come first
  take_newest(*answer.newest);
  show_live_status([time = clock_now()] { return fill(tr("chart_live_updated"), time); });
}

void ChartWindow::take_newest(const NewestCandles& newest) {
  if (!charted()) return;
  const std::size_t before = candles_.size();
  const chart::NewestMerge merge = chart::merge_newest(candles_, newest.candles);
  if (!merge.changed) return;
  precision_.price = std::max(precision_.price, newest.precision.price);
  chart::update_indicator_lines(candles_, lines_, merge.first_changed);
  // The service's newest candle has not closed yet; a candle it has
  // followed by a newer one has.
  if (candles_.back().time == newest.candles.back().time) forming_ = true;
  column_cache_.changed_from(merge.first_changed);
  // A view that shows the newest candle follows an appended one.
  if (candles_.size() != before) view_ = chart::grown_view(view_, candles_.size());
  // Only the newest column's items change while nothing else moves.
  if (!exists() || canvas_.empty() || !draw_chart(merge.first_changed)) redraw();
}

void ChartWindow::show_live_status(std::function<std::string()> words) {
  tk::Interp& tk = ctx_.tk;
  live_words_ = std::move(words);
  live_status_ = live_words_ ? live_words_() : std::string();
  if (!exists()) return;
  const bool shown = !live_label_.empty() && tk.exists(live_label_);
  if (live_status_.empty()) {
    if (shown) tk.call({"destroy", live_label_});
    return;
  }
  if (!shown) {
    live_label_ = tk.new_path(window_, "live");
    tk.call({"label", live_label_, "-bg", chart::CHART_BACKGROUND, "-fg", chart::CHART_TEXT,
             "-font", font(STATUS_FONT), "-padx", 8, "-pady", 2});
    tk.call({"pack", live_label_, "-side", "bottom", "-fill", "x", "-before", canvas_});
  }
  // A right-to-left line starts at the window's right edge, as it reads.
  tk.call({live_label_, "configure", "-text", tk.drawn(live_status_), "-anchor",
           tk::reads_right_to_left(live_status_) ? "e" : "w"});
}

}  // namespace kd

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chart/chart_time.h"
#include "chart/columns.h"
#include "chart/palette.h"
#include "chart/price_axis.h"
#include "gui_support.h"
#include "shell/texts.h"
#include "support/temp_dir.h"
#include "tk/shaping.h"
#include "windows/chart_window.h"
#include "windows/look.h"
#include "windows/result_window.h"

namespace kd::test {
namespace {

constexpr const char* DATA_FILE = "BTC-USDT_1H_100条_20240101120000.csv";

// A candle file as a run writes it, newest first: `n` hourly candles from
// 2024-01-01 00:00, each opening at 100 + i and closing `rise` above.
std::string candle_file(std::size_t n, double rise = 0.5) {
  std::string bytes = "时间,开盘,最高,最低,收盘,成交量,成交额\r\n";
  std::int64_t start = 0;
  market::parse_local_time("2024-01-01 00:00:00", start);
  for (std::size_t k = n; k-- > 0;) {
    const double open = 100.0 + static_cast<double>(k % 50);
    bytes += chart::time_text(start + static_cast<std::int64_t>(k) * 3600) + "," +
             std::to_string(open) + "," + std::to_string(open + 2) + "," +
             std::to_string(open - 2) + "," + std::to_string(open + rise) + "," +
             std::to_string(10 + k % 7) + ",1000\r\n";
  }
  return bytes;
}

class ChartWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    use_position_store();
  }
  std::shared_ptr<ChartWindow> open(const std::string& bytes, const std::string& name = DATA_FILE) {
    write_file(name, bytes);
    return open_file(name);
  }
  // Opens the chart of the file `name` and waits until it has been read and
  // drawn.
  std::shared_ptr<ChartWindow> open_file(const std::string& name) {
    auto window = ChartWindow::open(ctx_, name);
    EXPECT_TRUE(pump_until([&] { return !window->reading(); }));
    settle();
    return window;
  }
  std::vector<std::string> items(const ChartWindow& chart, const std::string& type = "") {
    std::vector<std::string> out;
    for (const std::string& id : plain_list(interp().call({chart.canvas(), "find", "all"}))) {
      if (type.empty() || interp().call({chart.canvas(), "type", id}) == type) out.push_back(id);
    }
    return out;
  }
  // The fill colours of the candles and of the volume bars (polygons with
  // and without an outline), the hollow forming candle left out.
  std::set<std::string> colours(const ChartWindow& chart, bool candles) {
    std::set<std::string> out;
    for (const auto& id : items(chart, "polygon")) {
      const auto tags = plain_list(interp().call({chart.canvas(), "gettags", id}));
      if (std::find(tags.begin(), tags.end(), "forming") != tags.end()) continue;
      std::string outline = interp().call({chart.canvas(), "itemcget", id, "-outline"});
      if (outline.empty() != candles) {
        out.insert(interp().call({chart.canvas(), "itemcget", id, "-fill"}));
      }
    }
    return out;
  }
  // The text of canvas item `id`, and its bounding box (left, top, right,
  // bottom).
  std::string text_of(const ChartWindow& chart, const std::string& id) {
    return interp().call({chart.canvas(), "itemcget", id, "-text"});
  }
  std::vector<double> box_of(const ChartWindow& chart, const std::string& id) {
    std::vector<double> box;
    for (const auto& v : plain_list(interp().call({chart.canvas(), "bbox", id}))) {
      box.push_back(std::stod(v));
    }
    return box;
  }
  std::string message(const ChartWindow& chart) {
    std::string id = interp().call({chart.canvas(), "find", "withtag", "message"});
    return id.empty() ? "" : interp().call({chart.canvas(), "itemcget", id, "-text"});
  }
  void event(const ChartWindow& chart, const std::string& name, std::vector<tk::Word> options) {
    std::vector<tk::Word> words = {"event", "generate", chart.canvas(), name};
    words.insert(words.end(), options.begin(), options.end());
    interp().call(words);
    settle();
  }
};

TEST_F(ChartWindowTest, OpensFromTheResultWindowsButtonBesideSave) {
  write_file(DATA_FILE, candle_file(100));
  auto result = ResultWindow::open(ctx_, parent_, DATA_FILE);
  settle();
  std::string save = find_widget(result->window(), "Button", "保存数据");
  std::string button = find_widget(result->window(), "Button", "K线图");
  ASSERT_FALSE(button.empty());
  EXPECT_EQ(cget(button, "-image"), chart_icon(interp()));
  for (const char* option : {"-bg", "-fg", "-font", "-activebackground", "-relief"}) {
    // The look is compared with the Save button and not with fixed values, so a change of style
    // that covers both buttons keeps this test valid.
    EXPECT_EQ(cget(button, option), cget(save, option)) << option;
  }
  EXPECT_EQ(interp().call({"winfo", "parent", button}), interp().call({"winfo", "parent", save}));
  interp().call({button, "invoke"});
  settle();
  std::string chart = find_toplevel(std::string("K线图 - ") + DATA_FILE);
  ASSERT_FALSE(chart.empty());
  // Tk destroys a window's children along with it. As a child of the root, the chart outlives the
  // result window it was opened from.
  EXPECT_EQ(interp().call({"winfo", "parent", chart}), ".");
  EXPECT_EQ(cget(chart, "-bg"), "#0a0a12");
  // A second press opens a second chart.
  interp().call({button, "invoke"});
  settle();
  int charts = 0;
  // Both charts have the same title, so a search by title could not tell one from two; the windows
  // have to be counted.
  for (const auto& w : descendants(".")) {
    if (interp().call({"winfo", "class", w}) == "Toplevel" &&
        interp().call({"wm", "title", w}) == std::string("K线图 - ") + DATA_FILE) {
      ++charts;
    }
  }
  EXPECT_EQ(charts, 2);
}

TEST_F(ChartWindowTest, OpensFromTheLanguageMenuThroughTheFileChooser) {
  write_file("picked.csv", candle_file(30));
  auto result = ResultWindow::open(ctx_, parent_, DATA_FILE);
  settle();
  std::string menu = find_widget(result->window(), "Menu");
  ASSERT_EQ(interp().call({menu, "index", "end"}), "12");
  EXPECT_EQ(interp().call({menu, "type", 11}), "separator");
  EXPECT_EQ(interp().call({menu, "entrycget", 12, "-label"}), "打开K线图...");
  EXPECT_EQ(interp().call({menu, "entrycget", 12, "-image"}), chart_icon(interp()));

  dialogs_.chosen_file = "";  // cancelled: nothing opens
  interp().call({menu, "invoke", 12});
  settle();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].kind, "file");
  EXPECT_EQ(dialogs_.shown[0].title, "打开K线图...");
  EXPECT_EQ(std::filesystem::path(dialogs_.shown[0].message), std::filesystem::current_path());
  EXPECT_TRUE(find_toplevel("K线图 - picked.csv").empty());

  dialogs_.chosen_file = (std::filesystem::current_path() / "picked.csv").string();
  interp().call({menu, "invoke", 12});
  settle();
  std::string chart = find_toplevel("K线图 - picked.csv");
  ASSERT_FALSE(chart.empty());
  // The chart's own menu has the same entries, its own between the
  // languages and the last, and switches its language.
  std::string own = find_widget(chart, "Menu");
  const int end = std::stoi(interp().call({own, "index", "end"}));
  EXPECT_GT(end, 12);
  EXPECT_EQ(interp().call({own, "entrycget", end, "-label"}), "打开K线图...");
  EXPECT_EQ(interp().call({own, "type", end - 1}), "separator");
  EXPECT_EQ(interp().call({own, "type", 11}), "separator");
  EXPECT_EQ(interp().call({own, "entrycget", 12, "-label"}), "最新K线");
  interp().call({own, "invoke", 1});
  settle();
  EXPECT_FALSE(find_toplevel("Candlestick Chart - picked.csv").empty());
}

TEST_F(ChartWindowTest, WheelZoomDragPanHomeAndResizeRedrawWithinTheWidth) {
  auto chart = open(candle_file(5000));
  const double n = 5000;
  ASSERT_FALSE(chart->error());
  EXPECT_EQ(chart->view().count(), n);
  // More candles than columns: merged columns, bounded by the width.
  EXPECT_GT(chart->group(), 1u);
  EXPECT_LE(chart->drawn_columns(), 1000 / ChartWindow::MIN_COLUMN_PX);
  EXPECT_LE(items(*chart).size(), chart->drawn_columns() + 100);

  event(*chart, "<Button-4>", {"-x", 100, "-y", 200});  // X11 wheel up zooms in
  EXPECT_NEAR(chart->view().count(), n * 0.8, 1e-6);
  EXPECT_LT(chart->view().first(), n * 0.2);  // around the pointer, near the left
  EXPECT_GT(chart->view().first(), 0);
  event(*chart, "<MouseWheel>", {"-x", 500, "-y", 200, "-delta", 120});
  EXPECT_NEAR(chart->view().count(), n * 0.64, 1e-6);
  event(*chart, "<Button-5>", {"-x", 500, "-y", 200});
  EXPECT_NEAR(chart->view().count(), n * 0.8, 1e-6);
  for (int i = 0; i < 15; ++i) event(*chart, "<Button-4>", {"-x", 500, "-y", 200});
  EXPECT_EQ(chart->group(), 1u);  // single candles once they fit
  // Every candle whose middle is in view, and only those.
  EXPECT_GE(chart->drawn_columns(), static_cast<std::size_t>(std::floor(chart->view().count())));
  EXPECT_LE(chart->drawn_columns(), static_cast<std::size_t>(std::ceil(chart->view().count())));

  // Dragging to the left shows newer candles.
  const double before = chart->view().first();
  event(*chart, "<ButtonPress-1>", {"-x", 600, "-y", 200});
  event(*chart, "<B1-Motion>", {"-x", 400, "-y", 200});
  event(*chart, "<ButtonRelease-1>", {"-x", 400, "-y", 200});
  EXPECT_GT(chart->view().first(), before);
  // The button pressed elsewhere and moved over the chart pans nothing.
  const double dragged = chart->view().first();
  event(*chart, "<B1-Motion>", {"-x", 100, "-y", 200});
  EXPECT_EQ(chart->view().first(), dragged);

  // The crosshair names the candle under the pointer in the CSV's words.
  event(*chart, "<Motion>", {"-x", 300, "-y", 150});
  std::string info;
  for (const auto& id : items(*chart, "text")) {
    std::string text = interp().call({chart->canvas(), "itemcget", id, "-text"});
    if (text.starts_with("时间 ")) info = text;
  }
  for (const char* word : {"开盘 ", "最高 ", "最低 ", "收盘 ", "成交量 "}) {
    EXPECT_NE(info.find(word), std::string::npos) << info;
  }

  interp().call({"focus", "-force", chart->canvas()});
  event(*chart, "<Key-Home>", {});
  EXPECT_EQ(chart->view().first(), 0);
  EXPECT_EQ(chart->view().count(), n);

  const std::size_t wide = chart->drawn_columns();
  interp().call({"wm", "geometry", chart->window(), "500x400"});
  settle();
  EXPECT_EQ(interp().call({"winfo", "width", chart->canvas()}), "500");
  EXPECT_LT(chart->drawn_columns(), wide / 2 + 10);
  EXPECT_LE(chart->drawn_columns(), 500 / ChartWindow::MIN_COLUMN_PX);
  EXPECT_LE(items(*chart).size(), chart->drawn_columns() + 100);
}

// With merged columns, the crosshair names a candle of the column under
// the pointer and stands within that column, wherever the view starts
// inside a column.
TEST_F(ChartWindowTest, TheCrosshairNamesACandleOfTheMergedColumnUnderThePointer) {
  // Candle SPIKE's high stands far above the rest, so that its column is
  // the one reaching highest.
  constexpr std::size_t SPIKE = 2500;
  std::int64_t start = 0;
  market::parse_local_time("2024-01-01 00:00:00", start);
  std::string bytes = candle_file(5000);
  const std::string spike_row = chart::time_text(start + SPIKE * 3600) + ",";
  const std::size_t at = bytes.find(spike_row);
  ASSERT_NE(at, std::string::npos);
  const std::size_t open_end = bytes.find(',', at + spike_row.size());
  const std::size_t high_end = bytes.find(',', open_end + 1);
  bytes.replace(open_end + 1, high_end - open_end - 1, "300");
  auto chart = open(bytes);
  chart->zoom_middle(2);
  const std::size_t group = chart->group();
  ASSERT_GT(group, 1u);
  const auto g = static_cast<double>(group);
  // The view starting that many candles before a column's start.
  for (const double before : {0.0, 1.0, g / 2, g - 1}) {
    SCOPED_TRACE(before);
    const double first = chart->view().first();
    chart->pan_views((std::ceil(first / g + 1) * g - before - first) / chart->view().count());
    ASSERT_EQ(chart->group(), group);
    // The spike's column: the candle polygon whose top is highest; and the
    // columns' spacing.
    double spike_x = 0, top = 1e9;
    std::vector<double> xs;
    for (const auto& id : items(*chart, "polygon")) {
      if (interp().call({chart->canvas(), "itemcget", id, "-outline"}).empty()) continue;
      const auto coords = plain_list(interp().call({chart->canvas(), "coords", id}));
      xs.push_back(std::stod(coords[0]));
      if (std::stod(coords[1]) < top) {
        top = std::stod(coords[1]);
        spike_x = xs.back();
      }
    }
    std::sort(xs.begin(), xs.end());
    const double column_px = (xs.back() - xs.front()) / static_cast<double>(xs.size() - 1);
    event(*chart, "<Motion>", {"-x", static_cast<int>(spike_x), "-y", 150});
    std::string info;
    double line_x = -1;
    for (const auto& id : items(*chart)) {
      const std::string type = interp().call({chart->canvas(), "type", id});
      if (type == "text" && text_of(*chart, id).starts_with("时间 ")) info = text_of(*chart, id);
      if (type == "line" && interp().call({chart->canvas(), "itemcget", id, "-dash"}) == "3 3") {
        const auto coords = plain_list(interp().call({chart->canvas(), "coords", id}));
        if (coords[0] == coords[2]) line_x = std::stod(coords[0]);
      }
    }
    const std::size_t time_at = info.find("时间 ");
    ASSERT_NE(time_at, std::string::npos) << info;
    std::int64_t time = 0;
    ASSERT_TRUE(market::parse_local_time(
        info.substr(time_at + std::string("时间 ").size(), 16) + ":00", time))
        << info;
    const auto named = static_cast<std::size_t>((time - start) / 3600);
    EXPECT_EQ(named / group, SPIKE / group) << info;
    EXPECT_LE(std::abs(line_x - spike_x), column_px / 2 + 1);
  }
}

TEST_F(ChartWindowTest, ArabicTextsReachTheCanvasJoinedAndInVisualOrder) {
  CURRENT_LANG.set("ar");
  auto chart = open(candle_file(40));
  // The values line names the candle under the pointer.
  event(*chart, "<Motion>", {"-x", 300, "-y", 150});
  expect_right_to_left_drawn(chart->window());
  // Leaving the canvas changes the values line, so the texts are checked once more in that state.
  event(*chart, "<Leave>", {});
  expect_right_to_left_drawn(chart->window());
  // A message is shaped line by line; the canvas wraps it as it is.
  auto bad = open("Time,Open,High,Low,Close,Volume,Amount\r\n", "empty.csv");
  ASSERT_TRUE(bad->error());
  expect_right_to_left_drawn(bad->window());
  // The expected text goes through visual_text too, since the canvas holds the shaped form. The
  // line break right after it shows that the first line was shaped by itself.
  EXPECT_TRUE(message(*bad).starts_with(tk::visual_text(tr("chart_unreadable")) + "\n"))
      << message(*bad);
}

TEST_F(ChartWindowTest, RisingCandlesAreRedInChineseAndGreenInEnglish) {
  // With a rise of 1 each candle closes above its opening price, so one colour is expected
  // throughout.
  auto chart = open(candle_file(40, +1));
  const std::set<std::string> red{chart::CHART_RED};
  const std::set<std::string> green{chart::CHART_GREEN};
  EXPECT_EQ(colours(*chart, true), red);
  EXPECT_EQ(colours(*chart, false), red);
  // The chart that is already open must take the new colours, not just one opened later.
  chart->change_language("en");
  settle();
  EXPECT_EQ(interp().call({"wm", "title", chart->window()}),
            std::string("Candlestick Chart - ") + DATA_FILE);
  EXPECT_EQ(colours(*chart, true), green);
  EXPECT_EQ(colours(*chart, false), green);
  // Opened after the switch to English, so the falling candles are red here: the same colour that
  // stood for rising ones in Chinese.
  auto falling = open(candle_file(40, -1), "falling.csv");
  EXPECT_EQ(colours(*falling, true), red);
  EXPECT_EQ(colours(*falling, false), red);
}

TEST_F(ChartWindowTest, ABadFileShowsWhyInTheCurrentLanguage) {
  struct Case {
    const char* name;
    std::string bytes;  // empty: no file at all
    const char* reason_key;
    const char* line;
  };
  const std::string header = "Time,Open,High,Low,Close,Volume,Amount\r\n";
  const std::vector<Case> cases = {
      {"missing", "", "chart_file_missing", nullptr},
      {"header only", header, "chart_file_empty", nullptr},
      {"six columns", header + "2024-01-01 00:00:00,1,2,0.5,1.5,10\r\n", "chart_bad_columns", "2"},
      {"not a number", candle_file(3) + "2023-12-31 23:00:00,1,x,0.5,1.5,10,1\r\n",
       "chart_bad_number", "5"},
      {"not a time", header + "yesterday,1,2,0.5,1.5,10,1\r\n", "chart_bad_time", "2"},
  };
  for (const char* language : {"zh", "en"}) {
    CURRENT_LANG.set(language);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(language) + ": " + c.name);
      const std::string name = std::string(c.name) + ".csv";
      std::shared_ptr<ChartWindow> chart;
      if (c.bytes.empty()) {
        chart = open_file(name);
      } else {
        chart = open(c.bytes, name);
      }
      ASSERT_TRUE(chart->error());
      const std::string text = message(*chart);
      EXPECT_NE(text.find(tr("chart_unreadable")), std::string::npos) << text;
      EXPECT_NE(text.find(tr(c.reason_key)), std::string::npos) << text;
      if (c.line) {
        EXPECT_NE(text.find(tr("chart_line") + ": " + c.line), std::string::npos) << text;
      }
      EXPECT_NE(text.find(name), std::string::npos) << text;
      // Every gesture is harmless on a message.
      event(*chart, "<Button-4>", {"-x", 100, "-y", 100});
      event(*chart, "<ButtonPress-1>", {"-x", 100, "-y", 100});
      event(*chart, "<B1-Motion>", {"-x", 50, "-y", 100});
      event(*chart, "<Motion>", {"-x", 50, "-y", 100});
      interp().call({"wm", "geometry", chart->window(), "400x300"});
      settle();
      EXPECT_EQ(message(*chart), text);
      chart->on_close();
    }
  }
}

// A file that cannot all be right is drawn sorted, one candle a time and
// with sound ranges, and its status line says what was wrong; one absurd
// The window shows at once that it reads its file, takes no gesture
// meanwhile, and draws the chart in the language current when the read
// ends. A window closed during the read stops it and goes.
TEST_F(ChartWindowTest, ShowsAtOnceThatItReadsAndDrawsWhenTheReadEnds) {
  CURRENT_LANG.set("en");
  write_file(DATA_FILE, candle_file(20000));
  auto chart = ChartWindow::open(ctx_, DATA_FILE);
  ASSERT_TRUE(chart->reading());
  const std::string id = interp().call({chart->canvas(), "find", "withtag", "reading"});
  ASSERT_FALSE(id.empty());
  const std::string text = interp().call({chart->canvas(), "itemcget", id, "-text"});
  EXPECT_NE(text.find(tr("chart_reading")), std::string::npos) << text;
  EXPECT_NE(text.find(DATA_FILE), std::string::npos) << text;
  for (const char* gesture : {"<Button-4>", "<ButtonPress-1>", "<B1-Motion>", "<Motion>",
                              "<Key-Next>", "<Key-Right>", "<Key-plus>", "<Key-Home>"}) {
    interp().call({"event", "generate", chart->canvas(), gesture, "-x", 50, "-y", 100});
  }
  chart->home();
  chart->change_language("de");
  ASSERT_TRUE(pump_until([&] { return !chart->reading(); }));
  settle();
  EXPECT_FALSE(find_toplevel("Kerzenchart - " + std::string(DATA_FILE)).empty());
  EXPECT_EQ(chart->candles().size(), 20000u);
  EXPECT_GT(chart->drawn_columns(), 0u);
  EXPECT_TRUE(interp().call({chart->canvas(), "find", "withtag", "reading"}).empty());

  std::shared_ptr<ChartWindow> closed = ChartWindow::open(ctx_, DATA_FILE);
  const std::weak_ptr<ChartWindow> gone = closed;
  closed->on_close();
  closed.reset();
  EXPECT_TRUE(pump_until([&] { return gone.expired(); }));
}

// high does not flatten the chart but is drawn at the pane's edge.
TEST_F(ChartWindowTest, AFileWithFaultsIsDrawnSoundAndSaysWhatWasWrong) {
  CURRENT_LANG.set("en");
  const std::string bytes = candle_file(100);
  std::vector<std::string> rows;  // newest first, each with its line end
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = bytes.find("\r\n", at) + 2;
    rows.push_back(bytes.substr(at, end - at));
    at = end;
  }
  // Two pairs of neighbours swapped, the newest row three times more, a high
  // below its low and one absurd high on two newer rows.
  std::swap(rows[10], rows[11]);
  std::swap(rows[50], rows[51]);
  rows.insert(rows.begin() + 1, 3, rows[1]);
  rows.insert(rows.begin() + 1, "2024-01-09 00:00:00,150,140,160,150,10,1000\r\n");
  rows.insert(rows.begin() + 1, "2024-01-09 01:00:00,150,9e99,149,150,10,1000\r\n");
  std::string mixed;
  for (const std::string& row : rows) mixed += row;
  auto chart = open(mixed);
  ASSERT_FALSE(chart->error());
  ASSERT_EQ(chart->candles().size(), 102u);
  for (std::size_t i = 1; i < chart->candles().size(); ++i) {
    EXPECT_LT(chart->candles()[i - 1].time, chart->candles()[i].time);
  }
  const std::string id = interp().call({chart->canvas(), "find", "withtag", "faults"});
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(interp().call({chart->canvas(), "itemcget", id, "-text"}),
            "Rows out of time order (sorted): 2 · Rows with a repeated time (left out): 3 · "
            "Candles with an impossible range (widened): 1 · Columns far outside the rest "
            "(drawn at the edge): 1");
  // The line wraps inside the canvas rather than running off its right edge.
  const std::vector<std::string> box = plain_list(interp().call({chart->canvas(), "bbox", id}));
  ASSERT_EQ(box.size(), 4u);
  EXPECT_LE(std::stod(box[2]), std::stod(interp().call({"winfo", "width", chart->canvas()})));
  // Every candle lies inside the plot: none is stretched off the canvas.
  for (const auto& polygon : items(*chart, "polygon")) {
    for (const std::string& value : plain_list(interp().call({chart->canvas(), "bbox", polygon}))) {
      EXPECT_GE(std::stod(value), -2);
      EXPECT_LE(std::stod(value), 2000);
    }
  }
  // A sound file has no status line.
  auto sound = open(candle_file(100), "sound.csv");
  EXPECT_TRUE(interp().call({sound->canvas(), "find", "withtag", "faults"}).empty());
}

TEST_F(ChartWindowTest, KeysZoomAroundTheMiddleAndPanByStepsAndPages) {
  auto chart = open(candle_file(1000));
  interp().call({"focus", "-force", chart->canvas()});
  const auto key = [&](const char* name) { event(*chart, name, {}); };
  struct Step {
    const char* key;
    double count;
    double first;
  };
  const std::vector<Step> steps = {
      {"<Key-plus>", 800, 100},  // around the middle
      {"<Key-equal>", 640, 180},
      {"<Key-KP_Add>", 512, 244},
      {"<Key-minus>", 640, 180},
      {"<Key-KP_Subtract>", 800, 100},
      {"<Key-plus>", 640, 180},
      {"<Key-Right>", 640, 244},  // a tenth of the view towards the newer end
      {"<Key-KP_Left>", 640, 180},
      {"<Key-Left>", 640, 116},
      {"<Key-Next>", 640, 360},  // a whole view, stopping at the newest candle
      {"<Key-Prior>", 640, 0},
      {"<Key-KP_Next>", 640, 360},
      {"<Key-Home>", 1000, 0},
      {"<Key-underscore>", 1000, 0},  // no further out than every candle
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    key(step.key);
    EXPECT_NEAR(chart->view().count(), step.count, 1e-6);
    EXPECT_NEAR(chart->view().first(), step.first, 1e-6);
  }
  // Zoomed in as far as it goes, an arrow moves by a whole candle.
  for (int i = 0; i < 40; ++i) key("<Key-plus>");
  EXPECT_NEAR(chart->view().count(), 10, 1e-6);
  const double first = chart->view().first();
  key("<Key-Right>");
  EXPECT_NEAR(chart->view().first(), first + 1, 1e-6);
}

TEST_F(ChartWindowTest, ReadoutInTheFilesPrecisionWithChangeAndALastPriceLine) {
  CURRENT_LANG.set("en");
  // The exchange writes no trailing zeros: one decimal is the file's own.
  auto chart = open(
      "t,o,h,l,c,v,a\r\n"
      "2024-01-01 02:00:00,62601.9,62610,62590.5,62594,147.9318726,1\r\n"
      "2024-01-01 01:00:00,62590,62620,62588,62601.9,12.5,1\r\n"
      "2024-01-01 00:00:00,62580,62600,62570,62590,3,1\r\n");
  ASSERT_FALSE(chart->error());
  const auto text_of = [&](const std::string& id) { return this->text_of(*chart, id); };
  const auto info = [&] {
    for (const auto& id : items(*chart, "text")) {
      if (text_of(id).starts_with("Time ")) return text_of(id);
    }
    return std::string();
  };
  EXPECT_EQ(info(),
            "Time 2024-01-01 02:00  Open 62601.9  High 62610.0  Low 62590.5  Close 62594.0 -7.9 "
            "(-0.01%)  Volume 147.932");
  // The first candle has no close before it to change from.
  event(*chart, "<Motion>", {"-x", 60, "-y", 200});
  EXPECT_EQ(
      info(),
      "Time 2024-01-01 00:00  Open 62580.0  High 62600.0  Low 62570.0  Close 62590.0  Volume 3");
  // The pointer's price at the axis has the file's decimals too, whatever
  // the axis steps are.
  const std::string pointer_price =
      text_of(interp().call({chart->canvas(), "find", "withtag", "crosshair_price"}));
  EXPECT_EQ(pointer_price.size(), 7u) << pointer_price;
  EXPECT_TRUE(pointer_price.starts_with("62")) << pointer_price;
  EXPECT_EQ(pointer_price.find('.'), 5u) << pointer_price;

  // The last close: a dashed line across the pane and its label at the
  // axis, in the falling colour of the last candle.
  const std::string line = interp().call({chart->canvas(), "find", "withtag", "last_price"});
  const std::string label = interp().call({chart->canvas(), "find", "withtag", "last_price_label"});
  const std::string box = interp().call({chart->canvas(), "find", "withtag", "last_price_box"});
  ASSERT_FALSE(line.empty());
  ASSERT_FALSE(label.empty());
  ASSERT_FALSE(box.empty());
  EXPECT_EQ(text_of(label), "62594.0");
  EXPECT_EQ(interp().call({chart->canvas(), "itemcget", line, "-fill"}), chart::CHART_RED);
  EXPECT_EQ(interp().call({chart->canvas(), "itemcget", box, "-fill"}), chart::CHART_RED);
  EXPECT_FALSE(interp().call({chart->canvas(), "itemcget", line, "-dash"}).empty());
  const auto coords = plain_list(interp().call({chart->canvas(), "coords", line}));
  const auto label_at = plain_list(interp().call({chart->canvas(), "coords", label}));
  ASSERT_EQ(coords.size(), 4u);
  EXPECT_EQ(coords[1], coords[3]);  // level
  EXPECT_EQ(std::stod(coords[1]), std::stod(label_at[1]));
  EXPECT_GT(std::stod(label_at[0]), std::stod(coords[2]));  // beyond the plot, at the axis
  // Leaving the chart shows the last candle's values again.
  event(*chart, "<Leave>", {});
  EXPECT_TRUE(info().find("Close 62594.0") != std::string::npos);
}

// The pointer's price never covers the last price's label: on or near
// the last price's row it stands inside the plot against the axis, on the
// pointer's row; elsewhere at the axis.
TEST_F(ChartWindowTest, ThePointersPriceStaysClearOfTheLastPrice) {
  auto chart = open(candle_file(60));
  ASSERT_FALSE(chart->error());
  const auto box_of_tag = [&](const char* tag) {
    return box_of(*chart, interp().call({chart->canvas(), "find", "withtag", tag}));
  };
  const std::vector<double> last = box_of_tag("last_price_box");
  const auto line = plain_list(
      interp().call({chart->canvas(), "coords",
                     interp().call({chart->canvas(), "find", "withtag", "last_price"})}));
  const double plot_right = std::stod(line[2]);
  const double last_y = std::stod(line[1]);
  struct Case {
    double dy;    // the pointer's row, from the last price's
    bool inside;  // the pointer's price stands inside the plot
  };
  for (const Case& c : {Case{0, true}, {5, true}, {-5, true}, {-80, false}}) {
    SCOPED_TRACE(c.dy);
    event(*chart, "<Motion>", {"-x", 300, "-y", static_cast<int>(last_y + c.dy)});
    const std::vector<double> at = box_of_tag("crosshair_price");
    ASSERT_EQ(at.size(), 4u);
    EXPECT_TRUE(at[2] <= last[0] || at[0] >= last[2] || at[3] <= last[1] || at[1] >= last[3])
        << "the pointer's price covers the last price";
    EXPECT_EQ(at[2] <= plot_right, c.inside);
    EXPECT_NEAR((at[1] + at[3]) / 2, last_y + c.dy, 2);
  }
}

// The last close stands on a step of the price axis: the step's label,
// which the last price's label would cover, is left out.
TEST_F(ChartWindowTest, TheLastPriceLeavesOutTheStepLabelItWouldCover) {
  auto chart = open(
      "t,o,h,l,c,v,a\r\n"
      "2024-01-01 02:00:00,105,112,104,110,3,1\r\n"
      "2024-01-01 01:00:00,100,106,99,105,3,1\r\n"
      "2024-01-01 00:00:00,95,101,90,100,3,1\r\n");
  ASSERT_FALSE(chart->error());
  const std::string label = interp().call({chart->canvas(), "find", "withtag", "last_price_label"});
  const std::vector<double> last_box =
      box_of(*chart, interp().call({chart->canvas(), "find", "withtag", "last_price_box"}));
  const auto steps = plain_list(interp().call({chart->canvas(), "find", "withtag", "price_step"}));
  EXPECT_GE(steps.size(), 2u);
  for (const std::string& step : steps) {
    const std::vector<double> b = box_of(*chart, step);
    EXPECT_TRUE(b[3] <= last_box[1] || b[1] >= last_box[3])
        << text_of(*chart, step) << " lies under the last price " << text_of(*chart, label);
  }
}

TEST_F(ChartWindowTest, TheValuesLineAndTheKeysFitTheWindowInEveryLanguage) {
  write_file("wide.csv",
             "t,o,h,l,c,v,a\r\n"
             "2024-01-01 01:00:00,64318.1,64741.5,64271.7,64720.2,840.67988721,1\r\n"
             "2024-01-01 00:00:00,64300.0,64400.0,64200.0,64318.1,12.5,1\r\n");
  for (const Language& language : LANGUAGES) {
    SCOPED_TRACE(language.code);
    CURRENT_LANG.set(language.code);
    auto chart = ChartWindow::open(ctx_, "wide.csv");
    settle();
    std::string info;
    for (const auto& id : items(*chart, "text")) {
      if (interp().call({chart->canvas(), "itemcget", id, "-anchor"}) == "w" &&
          interp().call({chart->canvas(), "itemcget", id, "-fill"}) == chart::CHART_TITLE) {
        info = id;
      }
    }
    ASSERT_FALSE(info.empty());
    const auto box = plain_list(interp().call({chart->canvas(), "bbox", info}));
    ASSERT_EQ(box.size(), 4u);
    EXPECT_LE(std::stod(box[2]), std::stod(interp().call({"winfo", "width", chart->canvas()})));
    // So does the line of keys below the plot, which ends at the right.
    const std::vector<double> keys =
        box_of(*chart, interp().call({chart->canvas(), "find", "withtag", "hint"}));
    EXPECT_GE(keys[0], 0);
    chart->on_close();
  }
}

TEST_F(ChartWindowTest, OneToFiveCandlesAreCandlesWithTheirTimes) {
  for (std::size_t n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    auto chart = open(candle_file(n), "few" + std::to_string(n) + ".csv");
    ASSERT_FALSE(chart->error());
    EXPECT_EQ(chart->drawn_columns(), n);
    std::size_t bodies = 0;
    for (const auto& id : items(*chart, "polygon")) {
      if (interp().call({chart->canvas(), "itemcget", id, "-outline"}).empty()) continue;
      const auto box = plain_list(interp().call({chart->canvas(), "bbox", id}));
      ASSERT_EQ(box.size(), 4u);
      // A bounding box takes in the outline and a pixel of slack on each side.
      EXPECT_LE(std::stod(box[2]) - std::stod(box[0]), chart::MAX_BODY_PX + 4);
      ++bodies;
    }
    EXPECT_EQ(bodies, n);
    std::set<std::string> labels;
    for (const auto& id : items(*chart, "text")) {
      const std::string text = interp().call({chart->canvas(), "itemcget", id, "-text"});
      if (text.starts_with("01-01 ")) labels.insert(text);
    }
    std::set<std::string> expected;
    for (std::size_t i = 0; i < n; ++i) expected.insert("01-01 0" + std::to_string(i) + ":00");
    EXPECT_EQ(labels, expected);
    chart->on_close();
  }
}

TEST_F(ChartWindowTest, RemembersItsPositionAsChartWindow) {
  auto chart = open(candle_file(10));
  interp().call({"wm", "geometry", chart->window(), "+40+50"});
  settle();
  chart->on_close();
  EXPECT_FALSE(chart->exists());
  // The position is stored as "40+50", without the leading plus sign of Tk's geometry and without
  // a size.
  EXPECT_NE(read_file("positions.json").find("\"chart_window\": \"40+50\""), std::string::npos)
      << read_file("positions.json");
  auto again = open(candle_file(10));
  // The new window has its usual size of 1000x640 and takes just the position from the store.
  EXPECT_EQ(interp().call({"wm", "geometry", again->window()}), "1000x640+40+50");
}

// The newest candle of DATA_FILE starts after the moment its name gives
// for the download: it was forming. It is drawn hollow in its colour, and
// the values line says so for it alone.
TEST_F(ChartWindowTest, TheFormingCandleIsHollowAndNamedInTheValuesLine) {
  CURRENT_LANG.set("en");
  for (const auto& [name, forming] : {std::pair{DATA_FILE, true},
                                      {"BTC-USDT_1H_100条_20300101120000.csv", false},
                                      {"renamed.csv", false}}) {
    SCOPED_TRACE(name);
    auto chart = open(candle_file(100), name);
    EXPECT_EQ(chart->forming(), forming);
    const auto hollow = plain_list(interp().call({chart->canvas(), "find", "withtag", "forming"}));
    ASSERT_EQ(hollow.size(), forming ? 1u : 0u);
    const auto info = [&] {
      for (const auto& id : items(*chart, "text")) {
        if (text_of(*chart, id).starts_with("Time ")) return text_of(*chart, id);
      }
      return std::string();
    };
    EXPECT_EQ(info().find("(forming)") != std::string::npos, forming) << info();
    if (forming) {
      const std::string id = hollow[0];
      EXPECT_EQ(interp().call({chart->canvas(), "itemcget", id, "-fill"}), "");
      EXPECT_EQ(interp().call({chart->canvas(), "itemcget", id, "-outline"}),
                chart::CHART_GREEN);  // rising, in English
      // The newest candle is the rightmost one.
      for (const auto& other : items(*chart, "polygon")) {
        EXPECT_LE(box_of(*chart, other)[0], box_of(*chart, id)[2]);
      }
      // Any older candle reads without the word.
      event(*chart, "<Motion>", {"-x", 60, "-y", 200});
      EXPECT_EQ(info().find("(forming)"), std::string::npos) << info();
    }
    chart->on_close();
  }
}

// Each study and scale from its key and from the menu: the panes and lines
// come and go, the legend names each with its value at the crosshair, and
// the choices are kept in config.json for the next chart, every other byte
// of the file as it was.
TEST_F(ChartWindowTest, StudiesAndScalesToggleAndAreKeptForTheNextChart) {
  CURRENT_LANG.set("en");
  const std::string config = "{\n    \"API_KEY\": \"k\",\n    \"MODEL\": \"m\"\n}";
  write_file("config.json", config);
  auto chart = open(candle_file(300));
  const auto tagged = [&](const char* tag) {
    return plain_list(interp().call({chart->canvas(), "find", "withtag", tag})).size();
  };
  // By default the averages of 20 and 50 closes, no panes, linear prices.
  EXPECT_EQ(tagged("SMA20"), 2u);  // its line and its legend
  EXPECT_EQ(tagged("SMA50"), 2u);
  for (const char* hidden : {"SMA200", "EMA12", "EMA26", "BOLL", "RSI", "MACD"}) {
    EXPECT_EQ(tagged(hidden), 0u) << hidden;
  }
  EXPECT_EQ(read_file("config.json"), config);  // nothing written until a change
  const auto volume_label_y = [&] {
    const std::string id = interp().call({chart->canvas(), "find", "withtag", "volume_label"});
    return std::stod(plain_list(interp().call({chart->canvas(), "coords", id}))[1]);
  };
  const double volume_before = volume_label_y();

  // Generated keys go to the window that has the focus.
  interp().call({"focus", "-force", chart->window()});
  settle();
  for (const char* key : {"3", "4", "5", "b", "r", "m", "1"}) {
    interp().call({"event", "generate", chart->window(), std::string("<Key-") + key + ">"});
  }
  settle();
  ASSERT_EQ(tagged("SMA20"), 0u);
  for (const char* shown : {"SMA200", "EMA12", "EMA26", "MACD_signal", "RSI", "MACD"}) {
    EXPECT_GE(tagged(shown), 2u) << shown;
  }
  EXPECT_EQ(tagged("BOLL"), 4u);  // three lines and the legend
  EXPECT_EQ(tagged("rsi_label"), 2u);
  // The panes take their room below the volume pane, which moves up.
  EXPECT_LT(volume_label_y(), volume_before);
  // The legend reads each line at the candle under the pointer.
  const auto legend_of = [&](const char* tag) -> std::string {
    const auto items = plain_list(interp().call({chart->canvas(), "find", "withtag", tag}));
    return items.empty() ? "" : text_of(*chart, items.back());
  };
  event(*chart, "<Motion>", {"-x", 500, "-y", 100});
  const std::string rsi = legend_of("RSI");
  ASSERT_TRUE(rsi.starts_with("RSI(14) ")) << rsi;
  bool found = false;
  for (std::size_t i = 0; i < chart->candles().size(); ++i) {
    if (rsi == "RSI(14) " + chart::fixed_text(chart->lines().rsi[i], 2)) found = true;
  }
  EXPECT_TRUE(found) << rsi;
  EXPECT_NE(rsi, "RSI(14) " + chart::fixed_text(chart->lines().rsi.back(), 2));
  event(*chart, "<Leave>", {});
  EXPECT_EQ(legend_of("RSI"), "RSI(14) " + chart::fixed_text(chart->lines().rsi.back(), 2));

  // The scales, from the menu; the menu's entries show the choices.
  std::string menu = find_widget(chart->window(), "Menu");
  std::map<std::string, int> entry;
  for (int i = 0; i <= std::stoi(interp().call({menu, "index", "end"})); ++i) {
    if (interp().call({menu, "type", i}) != "separator") {
      entry[interp().call({menu, "entrycget", i, "-label"})] = i;
    }
  }
  for (const char* label :
       {"Newest candle", "SMA 20", "RSI (14)", "MACD (12, 26, 9)", "Bollinger bands (20, 2)",
        "Linear scale", "Logarithmic scale", "Percentage scale"}) {
    ASSERT_TRUE(entry.count(label)) << label;
  }
  EXPECT_EQ(interp().call({menu, "entrycget", entry["RSI (14)"], "-accelerator"}), "R");
  const auto state = [&](const std::string& label) {
    return interp().call({"set", interp().call({menu, "entrycget", entry[label], "-variable"})});
  };
  EXPECT_EQ(state("RSI (14)"), "1");
  EXPECT_EQ(state("SMA 20"), "0");
  interp().call({menu, "invoke", entry["Percentage scale"]});
  settle();
  EXPECT_EQ(chart->choices().scale, chart::PriceScale::percentage);
  EXPECT_EQ(state("Linear scale"), "percent");
  bool percent = false;
  for (const auto& id :
       plain_list(interp().call({chart->canvas(), "find", "withtag", "price_step"}))) {
    if (text_of(*chart, id).ends_with("%")) percent = true;
  }
  EXPECT_TRUE(percent);
  interp().call({menu, "invoke", entry["SMA 20"]});
  settle();
  EXPECT_EQ(state("SMA 20"), "1");
  interp().call({"event", "generate", chart->window(), "<Key-g>"});
  settle();
  EXPECT_EQ(chart->choices().scale, chart::PriceScale::logarithmic);

  // Kept: the other members' bytes as they were, the chart's added.
  const std::string kept = read_file("config.json");
  EXPECT_TRUE(
      kept.starts_with("{\n    \"API_KEY\": \"k\",\n    \"MODEL\": \"m\",\n    \"CHART\": "))
      << kept;
  // The menu's states go with the window.
  const std::string states = interp().call({menu, "entrycget", entry["SMA 20"], "-variable"});
  const std::string array = states.substr(0, states.find('('));
  EXPECT_EQ(interp().call({"array", "exists", array}), "1");
  chart->on_close();
  EXPECT_EQ(interp().call({"array", "exists", array}), "0");
  EXPECT_EQ(interp().call({"info", "vars", array}), "");
  auto next = open(candle_file(300), "next.csv");
  EXPECT_EQ(next->choices(), chart->choices());
  EXPECT_EQ(next->choices().scale, chart::PriceScale::logarithmic);
  EXPECT_TRUE(next->choices().shows(chart::Study::macd));
  EXPECT_EQ(read_file("config.json"), kept);  // opening writes nothing
}

// End shows the newest candle at the right edge and keeps the zoom, from
// its key and from the menu.
TEST_F(ChartWindowTest, EndGoesToTheNewestCandle) {
  auto chart = open(candle_file(400));
  chart->zoom_middle(5);
  chart->home();
  chart->zoom_middle(5);
  chart->pan_views(-1);
  const double count = chart->view().count();
  ASSERT_LT(chart->view().first() + count, 399);
  interp().call({"event", "generate", chart->window(), "<Key-End>"});
  settle();
  EXPECT_DOUBLE_EQ(chart->view().count(), count);
  EXPECT_DOUBLE_EQ(chart->view().first() + count, 400);
  chart->pan_views(-1);
  std::string menu = find_widget(chart->window(), "Menu");
  interp().call({menu, "invoke", 12});  // the first of the chart's own
  settle();
  EXPECT_DOUBLE_EQ(chart->view().first() + count, 400);
}

// A last price below the prices in view: its line lies on the pane's edge
// and its label stays whole inside the price pane, clear of the volume
// pane's label; so does every step label.
TEST_F(ChartWindowTest, APriceLabelOutsideItsPaneStaysInsideItAndClearOfTheNext) {
  std::string bytes = "t,o,h,l,c,v,a\r\n2024-01-02 00:00:00,10,10,9,9,5,1\r\n";
  for (int k = 199; k >= 0; --k) {
    bytes += chart::time_text(1704067200 + 60 * k - 86400) + ",1000,1010,990,1000,5,1\r\n";
  }
  auto chart = open(bytes, "below.csv");
  ASSERT_FALSE(chart->error());
  chart->zoom_middle(3);
  chart->pan_views(-10);  // the old candles only, far above the last close
  settle();
  const auto box_of_tag = [&](const char* tag) {
    return box_of(*chart, interp().call({chart->canvas(), "find", "withtag", tag}));
  };
  const std::vector<double> last = box_of_tag("last_price_box");
  const std::vector<double> volume = box_of_tag("volume_label");
  EXPECT_LE(last[3], volume[1]) << "the last price covers the volume pane's label";
  const auto line = plain_list(
      interp().call({chart->canvas(), "coords",
                     interp().call({chart->canvas(), "find", "withtag", "last_price"})}));
  EXPECT_GE(std::stod(line[1]), last[1]);  // the line at the edge, the label above it
  for (const auto& step :
       plain_list(interp().call({chart->canvas(), "find", "withtag", "price_step"}))) {
    EXPECT_LE(box_of(*chart, step)[3], volume[1]) << text_of(*chart, step);
  }
}

}  // namespace
}  // namespace kd::test

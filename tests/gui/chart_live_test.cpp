#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chart/chart_choices.h"
#include "chart/chart_time.h"
#include "gui_support.h"
#include "market/forming_candle.h"
#include "shell/files.h"
#include "shell/strings.h"
#include "shell/texts.h"
#include "support/https_test_server.h"
#include "support/test_ca.h"
#include "windows/chart_window.h"
#include "workflow/download.h"

namespace kd::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* DATA_FILE = "BTC-USDT_1H_100条_20240101120000.csv";
// The newest candle of the file starts then.
constexpr const char* NEWEST = "2024-01-05 03:00:00";

// `n` hourly candles from 2024-01-01 00:00, newest first, as a run writes
// them: candle k opens at 100 + k % 50 and closes half a unit higher.
std::string candle_file(std::size_t n) {
  std::string bytes = "时间,开盘,最高,最低,收盘,成交量,成交额\r\n";
  std::int64_t start = 0;
  market::parse_local_time("2024-01-01 00:00:00", start);
  for (std::size_t k = n; k-- > 0;) {
    const double open = 100.0 + static_cast<double>(k % 50);
    bytes += chart::time_text(start + static_cast<std::int64_t>(k) * 3600) + "," +
             std::to_string(open) + "," + std::to_string(open + 2) + "," +
             std::to_string(open - 2) + "," + std::to_string(open + 0.5) + ",10,1000\r\n";
  }
  return bytes;
}

// One row of the service's reply: the candle of `hours` after NEWEST.
std::string row(int hours, const char* open, const char* close, bool closed) {
  const std::int64_t start = *market::local_time_ms(NEWEST) + hours * 3'600'000LL;
  return concat({"[\"", std::to_string(start), "\",\"", open, "\",\"160\",\"140\",\"", close,
                 "\",\"5\",\"5\",\"500\",\"", closed ? "1" : "0", "\"]"});
}

// Points the program's candle service at `origin` for the life of the
// object, as the environment the program starts in does.
class ScopedCandleService {
 public:
  ScopedCandleService(const std::string& origin, const std::string& ca) {
    setenv(CANDLE_SERVICE_URL_VARIABLE, origin.c_str(), 1);
    setenv(CANDLE_SERVICE_CA_VARIABLE, ca.c_str(), 1);
  }
  ~ScopedCandleService() {
    unsetenv(CANDLE_SERVICE_URL_VARIABLE);
    unsetenv(CANDLE_SERVICE_CA_VARIABLE);
  }
};

class ChartLiveTest : public WindowTest {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TempDir>();
    certificates_ = make_test_certificates(folder_->path());
  }
  static void TearDownTestSuite() { folder_.reset(); }

  std::shared_ptr<ChartWindow> open(const std::string& name = DATA_FILE,
                                    std::size_t candles = 100) {
    write_file(name, candle_file(candles));
    auto window = ChartWindow::open(ctx_, name);
    EXPECT_TRUE(pump_until([&] { return !window->reading(); }));
    settle();
    return window;
  }
  std::string item_text(const ChartWindow& chart, const char* tag) {
    const std::string id = interp().call({chart.canvas(), "find", "withtag", tag});
    return id.empty() ? "" : interp().call({chart.canvas(), "itemcget", id, "-text"});
  }
  // The chart's right-click menu, filled as when it is posted.
  std::string menu_of(const ChartWindow& chart) {
    const std::string menu = find_widget(chart.window(), "Menu");
    fill_as_posted(menu);
    return menu;
  }
  int entry(const std::string& menu, const std::string& label) {
    const int last = std::stoi(interp().call({menu, "index", "end"}));
    for (int i = 0; i <= last; ++i) {
      if (interp().call({menu, "type", i}) == "separator") continue;
      if (interp().call({menu, "entrycget", i, "-label"}) == label) return i;
    }
    return -1;
  }

  static inline std::unique_ptr<TempDir> folder_;
  static inline TestCertificates certificates_;
};

// The PNG's width and height from its header: the signature, then the
// IHDR chunk's first two fields, big-endian.
std::pair<int, int> png_size(const std::string& png) {
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  auto number = [&](std::size_t at) {
    int value = 0;
    for (std::size_t i = at; i < at + 4; ++i)
      value = value * 256 + static_cast<unsigned char>(png[i]);
    return value;
  };
  return {number(16), number(20)};
}

TEST_F(ChartLiveTest, SavesTheWindowAsAPngBesideItsFileNeverOverAnother) {
  auto chart = open();
  const std::string stem = "BTC-USDT_1H_100条_20240101120000_chart";
  // From the menu, then from the keys: each a new file.
  const std::string menu = menu_of(*chart);
  const int save = entry(menu, tr("chart_save_image"));
  ASSERT_GE(save, 0);
  EXPECT_GT(save, entry(menu, tr_in("en", "title")));  // below the languages
  EXPECT_EQ(interp().call({menu, "entrycget", save, "-accelerator"}), "Ctrl+S");
  interp().call({menu, "invoke", save});
  settle();
  interp().call({"focus", "-force", chart->canvas()});
  generate(chart->canvas(), "<Control-Key-s>");
  settle();
  const std::string width = interp().call({"winfo", "width", chart->window()});
  const std::string height = interp().call({"winfo", "height", chart->window()});
  for (const std::string& name : {stem + ".png", stem + "_2.png"}) {
    SCOPED_TRACE(name);
    const auto [w, h] = png_size(read_file(name));
    EXPECT_EQ(std::to_string(w), width);
    EXPECT_EQ(std::to_string(h), height);
  }
  ASSERT_EQ(dialogs_.shown.size(), 2u);
  EXPECT_EQ(dialogs_.shown[1].kind, "info");
  EXPECT_THAT(dialogs_.shown[1].message, HasSubstr(stem + "_2.png"));
  // A name taken by another file is passed over.
  write_file(stem + "_3.png", "mine");
  EXPECT_EQ(chart->save_image(), stem + "_4.png");
  EXPECT_EQ(read_file(stem + "_3.png"), "mine");
  // A folder that is gone: said in the interface language.
  std::filesystem::create_directory("sub");
  auto elsewhere = open("sub/" + std::string(DATA_FILE));
  std::filesystem::remove_all("sub");
  EXPECT_EQ(elsewhere->save_image(), "");
  ASSERT_EQ(dialogs_.shown.size(), 4u);
  EXPECT_EQ(dialogs_.shown[3].kind, "error");
  EXPECT_THAT(dialogs_.shown[3].message, StartsWith(tr("save_failed") + ":\n"));
}

TEST_F(ChartLiveTest, FollowsTheServicesNewestCandlesUntilTheWindowCloses) {
  std::mutex mutex;
  std::string reply;
  std::vector<std::string> targets;
  auto answer = [&](std::vector<std::string> rows) {
    const std::lock_guard lock(mutex);
    reply = R"({"code":"0","msg":"","data":[)";
    for (std::size_t i = 0; i < rows.size(); ++i) reply += (i ? "," : "") + rows[i];
    reply += "]}";
  };
  auto requests = [&] {
    const std::lock_guard lock(mutex);
    return targets.size();
  };
  // The file's newest candle has closed higher, and a new one forms.
  answer({row(1, "150", "150.5", false), row(0, "149", "149.75", true)});
  HttpsTestServer server(certificates_,
                         [&](const httplib::Request& request, httplib::Response& response) {
                           const std::lock_guard lock(mutex);
                           targets.push_back(request.target);
                           response.set_content(reply, "application/json");
                         });
  ScopedCandleService service(server.origin(), certificates_.ca_cert.string());

  auto chart = open();
  const std::string file = read_file(DATA_FILE);
  chart->set_live_period(std::chrono::milliseconds(50));
  EXPECT_FALSE(chart->following());
  // The menu's check entry starts it.
  const std::string menu = menu_of(*chart);
  const int follow = entry(menu, tr("chart_follow_live"));
  ASSERT_GE(follow, 0);
  EXPECT_EQ(interp().call({menu, "type", follow}), "checkbutton");
  interp().call({menu, "invoke", follow});
  ASSERT_TRUE(chart->following());
  EXPECT_EQ(interp().call({"set", interp().call({menu, "entrycget", follow, "-variable"})}), "1");
  ASSERT_TRUE(pump_until([&] { return chart->candles().size() == 101; }));
  EXPECT_DOUBLE_EQ(chart->candles()[99].close, 149.75);
  EXPECT_DOUBLE_EQ(chart->candles()[100].close, 150.5);
  EXPECT_EQ(item_text(*chart, "last_price_label"), "150.500000");
  EXPECT_THAT(chart->live_status(), StartsWith(fill(tr("chart_live_updated"), "")));
  EXPECT_FALSE(find_widget(chart->window(), "Label", chart->live_status()).empty());
  {
    const std::lock_guard lock(mutex);
    EXPECT_THAT(targets.front(), StartsWith("/csv/coin?instId=BTC-USDT&bar=1H&limit="));
  }

  // A change of language words the status line again and goes on
  // following.
  chart->change_language("en");
  EXPECT_THAT(chart->live_status(), StartsWith(fill(tr("chart_live_updated"), "")));
  EXPECT_THAT(chart->live_status(), StartsWith("Live: "));
  EXPECT_FALSE(find_widget(chart->window(), "Label", chart->live_status()).empty());
  EXPECT_TRUE(chart->following());

  // The forming candle closes and the next one forms.
  answer({row(2, "151.25", "152.25", false), row(1, "150", "151.25", true)});
  ASSERT_TRUE(pump_until([&] { return chart->candles().size() == 102; }));
  EXPECT_DOUBLE_EQ(chart->candles()[100].close, 151.25);
  EXPECT_DOUBLE_EQ(chart->candles()[101].close, 152.25);
  EXPECT_EQ(item_text(*chart, "last_price_label"), "152.250000");
  EXPECT_EQ(chart->view().candles(), 102u);
  EXPECT_EQ(read_file(DATA_FILE), file);  // the file stays as it was
  // The service's newest candle is the forming one, the one before it has
  // closed, and every study's line reaches the newest candle with the
  // values of the whole list.
  EXPECT_TRUE(chart->forming());
  EXPECT_EQ(plain_list(interp().call({chart->canvas(), "find", "withtag", "forming"})).size(), 1u);
  const chart::IndicatorLines whole = chart::indicator_lines(chart->candles());
  for (const auto& [line, of_whole] : {std::pair{&chart->lines().sma20, &whole.sma20},
                                       {&chart->lines().ema26, &whole.ema26},
                                       {&chart->lines().bollinger.upper, &whole.bollinger.upper},
                                       {&chart->lines().rsi, &whole.rsi},
                                       {&chart->lines().macd.signal, &whole.macd.signal}}) {
    ASSERT_EQ(line->size(), 102u);
    EXPECT_NEAR(line->back(), of_whole->back(), 1e-9);
  }

  // Closed: no request after that.
  chart->on_close();
  const std::size_t asked = requests();
  pump_until([] { return false; }, 300);
  EXPECT_EQ(requests(), asked);
}

// Every item of the chart's canvas, bottom to top: its type, coordinates
// and every option (colours, dashes, texts, tags).
std::vector<std::string> canvas_items(const ChartWindow& chart) {
  std::vector<std::string> items;
  for (const std::string& id : plain_list(interp().call({chart.canvas(), "find", "all"}))) {
    items.push_back(concat({interp().call({chart.canvas(), "type", id}), " | ",
                            interp().call({chart.canvas(), "coords", id}), " | ",
                            interp().call({chart.canvas(), "itemconfigure", id})}));
  }
  return items;
}

TEST_F(ChartLiveTest, ALiveUpdateDrawsWhatADrawingAfreshDraws) {
  // Enough candles that the widest view and a quarter of them merge
  // several into each column.
  constexpr std::size_t CANDLES = 6000;
  constexpr int LATER = static_cast<int>(CANDLES) - 100;  // its newest, in hours after NEWEST
  std::mutex mutex;
  std::string reply;
  int forming = LATER + 1;  // the service's forming candle
  auto answer = [&](const char* close) {
    const std::lock_guard lock(mutex);
    reply = concat({R"({"code":"0","msg":"","data":[)", row(forming, "150", close, false), ",",
                    row(forming - 1, "149", "150.5", true), "]}"});
  };
  answer("150.5");
  HttpsTestServer server(certificates_, [&](const httplib::Request&, httplib::Response& response) {
    const std::lock_guard lock(mutex);
    response.set_content(reply, "application/json");
  });
  ScopedCandleService service(server.origin(), certificates_.ca_cert.string());
  auto chart = open(DATA_FILE, CANDLES);
  for (const chart::Study study : chart::ALL_STUDIES) {
    if (!chart->choices().shows(study)) chart->toggle(study);
  }
  chart->set_live_period(std::chrono::milliseconds(50));
  chart->set_following(true);
  ASSERT_TRUE(pump_until([&] { return chart->candles().size() == CANDLES + 1; }));
  settle();

  // The forming candle moves within the price pane's range, then beyond
  // it: the first leaves the rest of the canvas as it was, the second
  // draws it all again. A new candle moves a view that shows the newest
  // along (the widest view grows by one, a quarter moves on by one), which
  // mostly leaves the other columns where they were. With the view on
  // older candles, neither changes a drawn column or step. Either way the
  // canvas is what a drawing afresh of the same candles makes.
  enum class View { widest, quarter, older };
  struct Case {
    const char* close;
    View view;
    bool append;
    std::optional<bool> kept;  // the items of the rest of the canvas stay
  };
  int appends_kept = 0;
  for (const Case& c :
       {Case{"150.25", View::widest, false, true}, Case{"150.75", View::widest, false, true},
        Case{"400", View::widest, false, false}, Case{"150.5", View::widest, true, std::nullopt},
        Case{"150.25", View::widest, true, std::nullopt},
        Case{"150.5", View::quarter, false, std::nullopt},
        Case{"150.25", View::quarter, true, std::nullopt},
        Case{"150.75", View::quarter, true, std::nullopt},
        Case{"150.5", View::quarter, true, std::nullopt},
        Case{"150.25", View::quarter, true, std::nullopt}, Case{"401", View::older, false, true},
        Case{"402", View::older, false, true}, Case{"150.5", View::older, true, true}}) {
    SCOPED_TRACE(concat({c.close, " ", std::to_string(static_cast<int>(c.view)), " ",
                         c.append ? "appended" : "forming"}));
    const bool at_newest =
        chart->view().first() + chart->view().count() >= chart->candles().size() - 1e-9;
    if (c.view == View::quarter && chart->view().count() == chart->candles().size()) {
      chart->zoom_middle(6);
      chart->end();
      settle();
    } else if (c.view == View::older && at_newest) {
      chart->home();
      chart->zoom_middle(3);
      chart->pan_views(-2);
      settle();
      ASSERT_LT(chart->view().first() + chart->view().count(), CANDLES);
    }
    const std::string label = interp().call({chart->canvas(), "find", "withtag", "volume_label"});
    const std::size_t size = chart->candles().size() + (c.append ? 1 : 0);
    if (c.append) ++forming;
    answer(c.close);
    ASSERT_TRUE(pump_until([&] {
      return chart->candles().size() == size && chart->candles().back().close == std::stod(c.close);
    }));
    settle();
    const bool kept = interp().call({chart->canvas(), "find", "withtag", "volume_label"}) == label;
    if (c.kept) {
      EXPECT_EQ(kept, *c.kept);
    }
    if (c.append && c.view == View::quarter && kept) ++appends_kept;
    const std::vector<std::string> updated = canvas_items(*chart);
    chart->redraw();
    EXPECT_EQ(updated, canvas_items(*chart));
  }
  // Columns of six candles move by a whole column once in six candles:
  // most appends at a quarter view leave the rest of the canvas alone.
  EXPECT_GE(appends_kept, 2);
  chart->on_close();
}

TEST_F(ChartLiveTest, AStalledRequestEndsWithTheWindowAndKeysToggleIt) {
  Gate gate;
  std::atomic<int> arrived{0};
  std::atomic<bool> answered{false};
  HttpsTestServer server(certificates_, [&](const httplib::Request&, httplib::Response& response) {
    ++arrived;
    gate.wait(std::chrono::milliseconds(5000));
    answered = true;
    response.set_content("{}", "application/json");
  });
  GateOpener opener(gate);
  ScopedCandleService service(server.origin(), certificates_.ca_cert.string());
  auto chart = open();
  interp().call({"focus", "-force", chart->canvas()});
  generate(chart->canvas(), "<Control-Key-l>");
  EXPECT_TRUE(chart->following());
  EXPECT_EQ(chart->live_status(), tr("chart_live_asking"));
  ASSERT_TRUE(pump_until([&] { return arrived == 1; }));
  // Off and on again by the keys: the request under way ends, a new one goes.
  generate(chart->canvas(), "<Control-Key-l>");
  EXPECT_FALSE(chart->following());
  EXPECT_EQ(chart->live_status(), "");
  generate(chart->canvas(), "<Control-Key-l>");
  ASSERT_TRUE(pump_until([&] { return arrived == 2; }));
  // Closing the window ends the request at once: the window's object goes
  // while the service still holds its answer back.
  chart->on_close();
  chart.reset();
  EXPECT_FALSE(answered);
}

TEST_F(ChartLiveTest, SaysWhyItCannotFollowAFileOrAService) {
  struct Case {
    const char* file;
    std::string origin;
    std::string status;  // what the status line starts with
  };
  const std::vector<Case> cases = {
      {"chart.csv", "https://127.0.0.1:1", tr("chart_live_no_name")},
      {DATA_FILE, "https://127.0.0.1:" + std::to_string(closed_loopback_port()),
       fill(tr("chart_live_failed"), "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ScopedCandleService service(c.origin, certificates_.ca_cert.string());
    auto chart = open(c.file);
    chart->set_following(true);
    ASSERT_TRUE(pump_until([&] { return chart->live_status() != tr("chart_live_asking"); }));
    EXPECT_THAT(chart->live_status(), StartsWith(c.status));
    EXPECT_EQ(chart->candles().size(), 100u);
    chart->on_close();
  }
}

}  // namespace
}  // namespace kd::test

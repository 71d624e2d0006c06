/*
 * Checks the progress window first on its own and then through whole runs, from the Confirm button
 * over the candle download to the CSV file and the streamed analysis. Runs work on their own
 * threads and the HTTP handlers on the servers' threads, while the test thread plays the part of
 * the GUI thread. It therefore has to keep serving events while a run is alive, which pump_until()
 * and finish_runs() do. Gates hold a reply back so that a window can be closed at a known moment.
 * A test sets the reply and the stall flag before it presses Confirm, because the handler reads
 * them without a lock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sstream>

#include "gui_support.h"
#include "run_fixture.h"
#include "shell/texts.h"
#include "support/canned_replies.h"
#include "support/captured_stdout.h"
#include "support/http_test_server.h"
#include "support/https_test_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "tk/shaping.h"
#include "windows/progress_window.h"
#include "windows/run_launcher.h"
#include "workflow/result_report.h"

namespace kd::test {
namespace {

using test::candle_reply;

namespace fs = std::filesystem;

// Looks in the current folder, which belongs to the running test. The name only has to contain
// ".csv", so a leftover with a further suffix would count too and fail the checks for an empty
// list. The order is whatever the file system gives.
std::vector<std::string> csv_files() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(".")) {
    std::string name = e.path().filename().string();
    if (name.find(".csv") != std::string::npos) out.push_back(name);
  }
  return out;
}

class ProgressWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    use_position_store();
  }
};

TEST_F(ProgressWindowTest, BuildsCentredOnTopAndShowsReports) {
  auto window = ProgressWindow::open(ctx_, parent_);
  settle();
  const std::string& w = window->window();
  EXPECT_EQ(interp().call({"wm", "title", w}), "处理进度");
  EXPECT_EQ(interp().call({"winfo", "width", w}), "300");
  EXPECT_EQ(interp().call({"winfo", "height", w}), "320");
  int screen_w = std::stoi(interp().call({"winfo", "screenwidth", w}));
  // Half the 300 pixel width is 150, so on a screen 1280 wide the left edge is expected at 640 -
  // 150 = 490.
  EXPECT_EQ(outer_corner(w).first, screen_w / 2 - 150);
  EXPECT_EQ(cget(window->status_label(), "-text"), "准备开始...");
  EXPECT_EQ(cget(window->percent_label(), "-text"), "0%");
  EXPECT_EQ(cget(window->percent_label(), "-fg"), "#4a6fa5");
  EXPECT_EQ(cget(window->progress_bar(), "-length"), "280");

  window->update("status", "detail", 78);
  // A report is drawn with a delay, so the labels are read only after the pending frames have run.
  settle_frames();
  EXPECT_EQ(cget(window->status_label(), "-text"), "status");
  EXPECT_EQ(cget(window->detail_label(), "-text"), "detail");
  EXPECT_EQ(cget(window->percent_label(), "-text"), "78%");
  // Compared as a number, so that "78" and "78.0" both pass.
  EXPECT_EQ(std::stod(interp().call({window->progress_bar(), "cget", "-value"})), 78.0);
}

TEST_F(ProgressWindowTest, ARightToLeftReportIsShapedAndItsDetailBrokenWhereTheLabelWraps) {
  auto window = ProgressWindow::open(ctx_, parent_);
  settle();
  const std::string status = "\u062c\u0627\u0647\u0632";
  std::string detail = "\u0646\u0639\u0645";
  // One word, twelve pairs and a last word make 26 words, with left-to-right names from "data-0"
  // to "data-11" between the right-to-left ones. That makes the text long enough to wrap and mixes
  // both directions within a line.
  for (int i = 0; i < 12; ++i) detail += " \u0645\u0644\u0641 data-" + std::to_string(i);
  detail += " \u0644\u0627";
  window->update(status, detail, 5);
  settle_frames();
  EXPECT_EQ(cget(window->status_label(), "-text"), tk::visual_text(status));
  // The detail is broken into lines in reading order with the label's own
  // font and wrap length, so Tk has nothing left to wrap.
  const std::string label = window->detail_label();
  const std::string font = cget(label, "-font");
  const int wrap_length = std::stoi(cget(label, "-wraplength"));
  ASSERT_GT(wrap_length, 0);
  const std::string shown = cget(label, "-text");
  EXPECT_EQ(shown, tk::visual_text_wrapped(detail, wrap_length, [&](const std::string& line) {
              return std::stoi(interp().call({"font", "measure", font, line}));
            }));
  // Two breaks mean at least three lines. Without this check the comparison above would also pass
  // for a detail that fits on one line and is never broken.
  EXPECT_GE(std::count(shown.begin(), shown.end(), '\n'), 2) << shown;
}

TEST_F(ProgressWindowTest, TitleBarCloseRecordsThePositionAndLaterReportsFail) {
  auto window = ProgressWindow::open(ctx_, parent_);
  interp().call({"wm", "geometry", window->window(), "+40+60"});
  settle();
  close_by_title_bar(window->window());
  EXPECT_FALSE(window->exists());
  // Only the offset is stored, not the size. The whole file is compared, so a second key or other
  // spacing would fail here.
  EXPECT_EQ(read_file("positions.json"), R"({"progress_window": "40+60"})");
  EXPECT_THROW(window->update("late", "", 1), std::runtime_error);

  // The next one opens where the last one was left.
  auto next = ProgressWindow::open(ctx_, parent_);
  settle();
  EXPECT_EQ(interp().call({"wm", "geometry", next->window()}), "300x320+40+60");
}

TEST_F(ProgressWindowTest, ARedrawStillPendingWhenTheWindowGoesIsDropped) {
  // The run lets go of its window object first; the window itself goes a
  // moment later, before the report's trailing redraw is due.
  auto window = ProgressWindow::open(ctx_, parent_);
  settle();
  window->update("status", "detail", 5);
  // Copied before the reset, since the window object can no longer be asked for its path
  // afterwards.
  const std::string path = window->window();
  window.reset();
  // The late redraw would run from the event loop, where the test has no call of its own to catch
  // an error from, so it watches standard error instead.
  testing::internal::CaptureStderr();
  interp().call({"destroy", path});
  settle_frames();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ProgressWindowTest, RebuiltAfterALanguageChangeItKeepsReceivingReports) {
  auto window = ProgressWindow::open(ctx_, parent_);
  window->update("old", "", 30);
  const std::string first = window->window();
  // Entry 1 switches to English, as the title below shows. The rebuild makes a new top-level
  // window, so the path has to be asked for again.
  interp().call({find_widget(first, "Menu"), "invoke", 1});
  EXPECT_FALSE(interp().exists(first));
  EXPECT_EQ(interp().call({"wm", "title", window->window()}), "Processing Progress");
  EXPECT_EQ(cget(window->status_label(), "-text"), "Ready to start...");
  // The rebuilt window starts from its initial texts: the 30 percent reported before the change is
  // not carried over.
  EXPECT_EQ(cget(window->percent_label(), "-text"), "0%");
  window->update("new", "d", 40);
  settle_frames();
  EXPECT_EQ(cget(window->status_label(), "-text"), "new");
}

// Runs started from a real main window against a candle service in the
// test process.
class RunTest : public RunWindowsTest {
 protected:
  void SetUp() override {
    RunWindowsTest::SetUp();
    // Enough for tests that only download. Those that want the analysis call open_main() again
    // with the address of their own chat service.
    open_main("http://127.0.0.1:9/v1");
  }
  // A main window whose record points the chat client at `base_url`.
  void open_main(const std::string& base_url) {
    // SetUp() has already opened a main window when a test calls this, so the earlier one is
    // closed before its successor is made.
    if (main_) main_->cancel();
    main_ = MainWindow::create(ctx_, nullptr);
    ConfigRecord config{{"API_KEY", "k"}, {"BASE_URL", base_url}, {"MODEL", "m"}};
    main_->fill(std::make_shared<const ConfigRecord>(config), launcher_.starter());
  }
  void TearDown() override {
    // The base class joins the runs, and a run whose request is still held at the gate would delay
    // that by up to 20 seconds.
    gate_.open();
    RunWindowsTest::TearDown();
  }

  // Sets the base currency and presses Confirm; returns the new progress
  // window's path.
  std::string confirm(const std::string& id = "BTC") {
    auto before = descendants(main_->window());
    for (const auto& w : before) {
      // The first entry found is the base currency; the loop stops there so that the other fields
      // keep their values.
      if (interp().call({"winfo", "class", w}) == "Entry") {
        interp().call({w, "delete", 0, "end"});
        interp().call({w, "insert", 0, id});
        break;
      }
    }
    interp().call({find_widget(main_->window(), "Button", tr("confirm")), "invoke"});
    return find_toplevel(tr("progress_title"));
  }
  // Serves the GUI thread until every run has ended, then joins them.
  bool finish_runs() {
    // The runs hand work over to this thread, so joining them without serving events could block
    // both sides. On a time-out nothing is joined and the caller's assertion fails; TearDown()
    // then shuts the hand-over down before it joins.
    bool ended = pump_until([&] { return workers_.running() == 0; }, 20000);
    if (ended) workers_.join_all();
    return ended;
  }

  // The members up to the server are used by its handler and must stay declared before it: members
  // are destroyed in reverse order, so the server goes first. The launcher follows the server
  // because it needs its origin.
  Gate gate_;
  std::atomic<int> requests_ = 0;
  std::string reply_ = candle_reply(25);
  bool stall_ = false;
  HttpsTestServer server_{certificates_, [this](const httplib::Request&, httplib::Response& res) {
                            // Counted before the wait, so a test that sees the number rise knows
                            // that a request has arrived and its reply is not yet sent.
                            ++requests_;
                            if (stall_) gate_.wait(std::chrono::seconds(20));
                            res.set_content(reply_, "application/json");
                          }};
  RunLauncher launcher_{gui_, workers_,
                        RunServices{{server_.origin(), certificates_.ca_cert.string()}, {}}};
  std::shared_ptr<MainWindow> main_;
};

TEST_F(RunTest, ASuccessfulRunWritesTheFileAndClosesItsWindowRecordingThePosition) {
  CapturedStdout out;
  // Lower case on purpose: the file name checked below has to start with "BTC".
  std::string progress = confirm("btc");
  ASSERT_FALSE(progress.empty());
  ASSERT_TRUE(pump_until([&] { return !interp().exists(progress); }, 20000));
  auto files = csv_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("BTC-USDT_15m_100条_")) << files[0];
  std::string csv = read_file(files[0]);
  EXPECT_TRUE(csv.starts_with("时间,开盘,最高,最低,收盘,成交量,成交额\r\n"));
  // 25 candles and the header line make 26 line ends. The 100 in the file name is thus not the
  // number of rows received.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 26);
  EXPECT_TRUE(ctx_.positions->get_position("progress_window").has_value());
  // The window can be gone before the run's thread has ended, so the console text is read only
  // after the join.
  ASSERT_TRUE(finish_runs());
  std::string console = out.text();
  EXPECT_NE(console.find("\n📥 正在下载数据...\n"), std::string::npos) << console;
  EXPECT_NE(console.find("\n✅ 数据已保存到: " + files[0] + " [耗时: "), std::string::npos);
}

TEST_F(RunTest, AFailedRunLeavesItsWindowOpenAtZeroWithTheMessage) {
  reply_ = R"({"data": []})";
  CapturedStdout out;
  std::string progress = confirm();
  ASSERT_TRUE(finish_runs());
  settle_frames();
  ASSERT_TRUE(interp().exists(progress));
  EXPECT_EQ(cget(find_widget(progress, "Label", "操作失败"), "-fg"), "#333333");
  EXPECT_FALSE(find_widget(progress, "Label", "获取的数据为空").empty());
  EXPECT_FALSE(find_widget(progress, "Label", "0%").empty());
  EXPECT_TRUE(csv_files().empty());
  EXPECT_NE(out.text().find("\n❌ 发生错误: 获取的数据为空\n"), std::string::npos) << out.text();
}

TEST_F(RunTest, ClosingTheProgressWindowMidRunEndsTheRunWithoutAFile) {
  stall_ = true;
  std::string progress = confirm();
  // Makes sure the close falls in the middle of the download and not before it has started.
  ASSERT_TRUE(pump_until([&] { return requests_ > 0; }));
  close_by_title_bar(progress);
  // Opened only after the close, so the reply reaches a run that has already lost its window.
  gate_.open();
  ASSERT_TRUE(finish_runs());
  EXPECT_TRUE(csv_files().empty());
  // Nothing but the position file: no partial file, no temporary file.
  for (const auto& e : fs::directory_iterator(".")) {
    EXPECT_EQ(e.path().filename(), "positions.json");
  }
}

TEST_F(RunTest, OverlappingRunsEachHaveTheirOwnWindowAndFile) {
  stall_ = true;
  std::string first = confirm("BTC");
  std::string second = confirm("ETH");
  EXPECT_NE(first, "");
  int windows = 0;
  for (const auto& w : descendants(main_->window())) {
    windows += interp().call({"winfo", "class", w}) == "Toplevel";
  }
  EXPECT_EQ(windows, 2);
  // Neither reply has been released, so a count of 2 shows that the second run did not wait for
  // the first to end.
  ASSERT_TRUE(pump_until([&] { return requests_ == 2; }));
  gate_.open();
  ASSERT_TRUE(finish_runs());
  auto files = csv_files();
  // Directory order is not fixed; sorted, "BTC" comes before "ETH".
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].starts_with("BTC-USDT_"));
  EXPECT_TRUE(files[1].starts_with("ETH-USDT_"));
}

TEST_F(RunTest, ClosingTheMainWindowMidRunEndsTheRunAtOnceWithoutAHang) {
  stall_ = true;
  confirm();
  ASSERT_TRUE(pump_until([&] { return requests_ > 0; }));
  main_->on_close();
  // The event loop is over: every hand-over from now on fails at once.
  gui_.shutdown();
  // The replies are released only after the shutdown, so no run can start waiting for an event
  // loop that has ended. For the same reason the next line joins directly instead of calling
  // finish_runs().
  gate_.open();
  workers_.join_all();
  EXPECT_TRUE(csv_files().empty());
}

TEST_F(RunTest, ClosingTheResultWindowWhileTheAnswerStreamsEndsTheRun) {
  // Declared before the server, whose handler refers to it and must not outlive it.
  Gate rest_of_answer;
  HttpTestServer chat([&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/event-stream", [&](std::size_t offset, httplib::DataSink& sink) {
          // The library calls the provider again until the sink is done, passing the number of
          // bytes sent so far. Offset 0 is thus the first call, which sends one complete event;
          // the second call waits at the gate and then ends the answer.
          if (offset == 0) {
            std::string first = R"(data: {"choices":[{"delta":{"content":"first piece"}}]})";
            first += "\n\n";
            sink.write(first.data(), first.size());
            return true;
          }
          rest_of_answer.wait(std::chrono::seconds(20));
          std::string more = R"(data: {"choices":[{"delta":{"content":"more"}}]})";
          more += "\n\ndata: [DONE]\n\n";
          sink.write(more.data(), more.size());
          sink.done();
          return true;
        });
  });
  // Declared after the server, so it is destroyed before it when a failed assertion leaves the
  // test early.
  GateOpener release(rest_of_answer);
  open_main(chat.origin() + "/v1");
  interp().call({find_widget(main_->window(), "Radiobutton", tr("yes")), "invoke"});
  CapturedStdout out;
  std::string progress = confirm();
  std::string result;
  // The window may appear before its text widget, and the widget before the text. The order of the
  // conditions keeps the last call from using an empty widget path.
  ASSERT_TRUE(pump_until([&] {
    result = find_toplevel(tr("analyze_title"));
    return !result.empty() && !find_widget(result, "Text").empty() &&
           interp().call({find_widget(result, "Text"), "get", "1.0", "end"}).find("first piece") !=
               std::string::npos;
  }));
  close_by_title_bar(result);
  rest_of_answer.open();
  ASSERT_TRUE(finish_runs());
  settle_frames();  // the window shows its last report within a frame
  ASSERT_TRUE(interp().exists(progress));
  EXPECT_FALSE(find_widget(progress, "Label", tr("operation_failed")).empty());
  EXPECT_FALSE(find_widget(progress, "Label", "0%").empty());
  EXPECT_TRUE(ctx_.positions->get_position("result_window").has_value());
  // The CSV file was written before the analysis began, and stays.
  EXPECT_EQ(csv_files().size(), 1u);
}

TEST_F(RunTest, AFileTooLongForTheModelIsAnalysedFromItsDigestWithTheLineInTheReport) {
  CURRENT_LANG.set("en");
  open_main("http://127.0.0.1:9/v1");
  // With 3000 rows the file passes the 60,000 byte limit below as soon as a row averages more than
  // 20 bytes.
  reply_ = candle_reply(3000);
  // The model takes 60,000 bytes at most and says so only by the status.
  std::atomic<int> chat_requests = 0;
  HttpTestServer chat([&](const httplib::Request& req, httplib::Response& res) {
    ++chat_requests;
    if (req.body.size() > 60000) {
      res.status = 413;
      res.set_content("<html>Request Entity Too Large</html>", "text/html");
      return;
    }
    res.set_content(R"(data: {"choices":[{"delta":{"content":"read"}}]})"
                    "\n\ndata: [DONE]\n\n",
                    "text/event-stream");
  });
  open_main(chat.origin() + "/v1");
  interp().call({find_widget(main_->window(), "Radiobutton", tr("yes")), "invoke"});
  CapturedStdout out;
  confirm();
  ASSERT_TRUE(finish_runs());
  // One request with the whole file, which is refused, and one with the digest, which fits.
  EXPECT_EQ(chat_requests, 2);
  const std::string result = find_toplevel(tr("analyze_title"));
  ASSERT_FALSE(result.empty());
  settle_frames();
  const std::string terminal = find_widget(result, "Text");
  // Tk ends the contents of a text widget with a newline of its own; "end-1c" leaves it out.
  const std::string shown = interp().call({terminal, "get", "1.0", "end-1c"});
  const std::string prefix =
      "The file is too long for this model: sent the digest of all its "
      "rows with the newest ";
  const std::size_t at = shown.find(prefix);
  ASSERT_NE(at, std::string::npos) << shown;
  // How many of the newest rows were sent is not fixed here, so the whole line is taken from the
  // window and looked for again in the saved report.
  const std::string line = shown.substr(at, shown.find('\n', at) - at);
  EXPECT_TRUE(line.ends_with(" of its 3000 rows")) << line;
  // The search returns a position in the widget's own form, which the tag query on the next line
  // needs; the offset in the C++ string would not do.
  const std::string index = interp().call({terminal, "search", "-exact", prefix, "1.0"});
  EXPECT_NE(interp().call({terminal, "tag", "names", index}).find("warning"), std::string::npos);
  EXPECT_NE(shown.find("read"), std::string::npos);

  interp().call({find_widget(result, "Button", tr("save_data")), "invoke"});
  const std::vector<std::string> files = csv_files();
  ASSERT_EQ(files.size(), 1u);
  const std::string report = read_file(report_file_name(files[0]));
  // The notice has to stand directly before the answer, with one blank line between them.
  EXPECT_NE(report.find(line + "\n\nread"), std::string::npos) << report;
}

}  // namespace
}  // namespace kd::test

// The chat service's API key is shown nowhere but in "config.json": not on
// standard output or standard error (the local services' logs included), not
// in any window, and not in any other file of the working folder, whether
// the service takes the key, refuses it and echoes it back, or cannot be
// reached at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "gui_support.h"
#include "local_services.h"
#include "shell/texts.h"
#include "support/http_test_server.h"
#include "support/https_test_server.h"
#include "support/temp_dir.h"
#include "tk/gui_thread.h"
#include "windows/run_launcher.h"
#include "workflow/workers.h"

namespace kd::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view KEY = "sk-canary-7f3a9c1e5b2d4068";

// Whether `text` holds 8 characters in a row of the key. Its masked form
// ("sk-...4068") keeps only the first 3 and the last 4.
bool shows_key(std::string_view text) {
  for (std::size_t i = 0; i + 8 <= KEY.size(); ++i) {
    if (text.find(KEY.substr(i, 8)) != std::string_view::npos) return true;
  }
  return false;
}

// While it lives, file descriptors 1 and 2 both write into `file`.
class CapturedOutput {
 public:
  explicit CapturedOutput(fs::path file) : file_(std::move(file)) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + file_.string());
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedOutput() { restore(); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  void restore() {
    if (saved_out_ < 0) return;
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
    saved_out_ = saved_err_ = -1;
  }
  std::string text() const { return read_file(file_); }

 private:
  fs::path file_;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

// Every text the windows show now, with the widget that shows it: titles of
// top-level windows, the text of every widget that has one, the contents of
// text widgets and of entries (an entry with -show shows only that
// character), and the labels of menu entries.
std::vector<std::pair<std::string, std::string>> shown_texts() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& w : descendants(".")) {
    const std::string cls = interp().call({"winfo", "class", w});
    if (cls == "Toplevel") {
      out.push_back({w, interp().call({"wm", "title", w})});
    } else if (cls == "Text") {
      out.push_back({w, interp().call({w, "get", "1.0", "end"})});
    } else if (cls == "Entry") {
      if (cget(w, "-show").empty()) out.push_back({w, interp().call({w, "get"})});
    } else if (cls == "Menu") {
      fill_as_posted(w);  // the entries as posted
      const std::string last = interp().call({w, "index", "end"});
      for (int i = 0; last != "none" && i <= std::stoi(last); ++i) {
        if (interp().call({w, "type", i}) == "separator") continue;
        out.push_back({w, interp().call({w, "entrycget", i, "-label"})});
      }
    }
    try {
      out.push_back({w, cget(w, "-text")});
    } catch (const tk::TclError&) {
      // A widget without text.
    }
  }
  return out;
}

void print_line(const std::string& line) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

// A gateway-style message of `prefix` bytes before the key: a service that
// quotes such a message in part may cut it inside the key.
std::string long_message(const std::string& key, std::size_t prefix) {
  std::string message =
      "The gateway refused the request: the Authorization header does not carry a ";
  message += "valid bearer token for this deployment. Check the key in your client's settings, ";
  message += "make sure it belongs to this organisation and has not been revoked";
  message.resize(prefix - std::string(" token: ").size(), '.');
  return message + " token: " + key + " (rejected)";
}

TEST(SecretHygiene, TheKeyShowsNowhereButInTheOwnerOnlySettingsFile) {
  TempDir capture_dir;
  ScopedWorkDir work;
  std::vector<std::string> seen;  // where the key was seen, by moment and widget
  ScriptedDialogs dialogs;
  dialogs.answers = {true};  // create the configuration now
  std::string progress_detail[3];
  bool report_saved = false;
  int runs = 0;
  int refused = 0;
  std::string printed;
  {
    CapturedOutput output(capture_dir.path() / "output");
    {
      LocalServices services({.chat_pace = std::chrono::milliseconds(2),
                              .chat_api_key = std::string(KEY),
                              .log = print_line});
      // A service that refuses the key and says which key it got: first in the
      // API's error shape, then in a gateway's long message, where a quote of
      // its first few hundred bytes ends inside the key.
      std::atomic<int> refusals = 0;
      HttpTestServer refusing([&](const httplib::Request& request, httplib::Response& response) {
        std::string key = request.get_header_value("Authorization");
        if (key.starts_with("Bearer ")) key.erase(0, 7);
        print_line("refusing " + request.path);
        nlohmann::json body;
        if (refusals++ == 0) {
          body = {{"error",
                   {{"message", "Incorrect API key provided: " + key +
                                    ". You can find your API key "
                                    "in your account settings."},
                    {"type", "invalid_request_error"},
                    {"param", nullptr},
                    {"code", "invalid_api_key"}}}};
        } else {
          body = {{"detail", long_message(key, 282)}};
        }
        response.status = 401;
        response.set_content(body.dump(), "application/json");
      });
      const std::string unreachable =
          "https://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/v1";

      tk::GuiThread gui;
      WorkerThreads workers;
      RunLauncher launcher(gui, workers, services.run_services());
      App app(interp(), dialogs, launcher.starter());

      const auto deadline = Clock::now() + std::chrono::seconds(120);
      bool given_up = false;
      auto look = [&](const std::string& moment) {
        for (const auto& [widget, text] : shown_texts()) {
          if (shows_key(text)) seen.push_back(moment + ": " + widget);
        }
      };
      // A step that gives the flow up, closing the main window, when it fails
      // or when the flow takes too long.
      auto step = [&](std::function<bool()> body) -> std::function<bool()> {
        return [&, body] {
          if (given_up) return true;
          try {
            if (body()) return true;
            if (Clock::now() < deadline) return false;
            ADD_FAILURE() << "the flow did not go on";
          } catch (const std::exception& e) {
            ADD_FAILURE() << "the flow failed: " << e.what();
          }
          given_up = true;
          if (auto main = app.main_window()) main->cancel();
          return true;
        };
      };
      auto settings_window = [] { return find_toplevel(tr("config_title")); };
      auto main_ready = [&] {
        auto main = app.main_window();
        return main && main->exists() && settings_window().empty() &&
               !find_widget(main->window(), "Button", tr("confirm")).empty();
      };
      // Types `url` (and, on the first start, the key and model) and saves.
      auto save_settings = [&](const std::string& url, bool first) {
        return step([&, url, first] {
          const std::string w = settings_window();
          if (w.empty()) return false;
          look(first ? "the empty settings window" : "the settings window with the saved key");
          std::vector<std::string> entries;
          for (const auto& e : descendants(w)) {
            if (interp().call({"winfo", "class", e}) == "Entry") entries.push_back(e);
          }
          const std::vector<std::string> values = {std::string(KEY), url, "klinedesk-analyst"};
          for (std::size_t i = first ? 0 : 1; i < (first ? 3 : 2); ++i) {
            interp().call({entries.at(i), "delete", 0, "end"});
            interp().call({entries.at(i), "insert", 0, values[i]});
          }
          look(first ? "the settings window with the key typed"
                     : "the settings window with the new URL typed");
          interp().call({find_widget(w, "Button", tr("save_config")), "invoke"});
          return true;
        });
      };
      auto open_settings = step([&] {
        if (!main_ready()) return false;
        // The Settings button waits in the event loop until the window is
        // closed: press it from the loop, not from inside this step.
        auto main = app.main_window()->window();
        interp().call({"after", 0, find_widget(main, "Button", tr("settings")), "invoke"});
        return true;
      });
      auto confirm = step([&] {
        if (!main_ready()) return false;
        look("the main window");
        const std::string main = app.main_window()->window();
        interp().call({find_widget(main, "Radiobutton", tr("yes")), "invoke"});
        interp().call({find_widget(main, "Button", tr("confirm")), "invoke"});
        ++runs;
        return true;
      });
      // Waits for the run to end; keeps what its progress window shows.
      auto run_ended = [&](int run) {
        return step([&, run] {
          if (workers.running() > 0) return false;
          std::string progress = find_toplevel(tr("progress_title"));
          if (!progress.empty()) {
            settle_frames();  // the window shows its last report within a frame
            std::string detail;
            for (const auto& w : descendants(progress)) {
              if (interp().call({"winfo", "class", w}) == "Label")
                detail += cget(w, "-text") + "\n";
            }
            progress_detail[run] = detail;
          }
          look("after run " + std::to_string(run + 2));
          return true;
        });
      };
      auto save_report = step([&] {
        if (workers.running() > 0) return false;
        if (!find_toplevel(tr("progress_title")).empty()) {
          throw std::runtime_error("the run with the right key failed");
        }
        const std::string result = find_toplevel(tr("analyze_title"));
        if (result.empty()) throw std::runtime_error("the first run opened no result window");
        look("after the run with analysis");
        interp().call({find_widget(result, "Button", tr("save_data")), "invoke"});
        report_saved = !dialogs.shown.empty() && dialogs.shown.back().title == tr("save_success");
        look("after the report was saved");
        close_by_title_bar(result);
        return true;
      });
      // Closes the windows of the last run: the next run opens its own.
      auto close_run_windows = step([&] {
        std::vector<std::string> windows;
        for (const auto& w : descendants(app.main_window()->window())) {
          if (interp().call({"winfo", "class", w}) == "Toplevel") windows.push_back(w);
        }
        for (const auto& w : windows) close_by_title_bar(w);
        return true;
      });

      Steps steps({
          save_settings(services.chat_base_url(), true),
          confirm,
          save_report,
          open_settings,
          save_settings(refusing.origin() + "/v1", false),
          confirm,
          run_ended(0),
          close_run_windows,
          confirm,
          run_ended(1),
          close_run_windows,
          open_settings,
          save_settings(unreachable, false),
          confirm,
          run_ended(2),
          step([&] {
            close_by_title_bar(app.main_window()->window());
            return true;
          }),
      });
      app.run();
      EXPECT_TRUE(steps.finished());
      gui.shutdown();
      workers.join_all();
      refused = refusals;
    }
    output.restore();
    printed = output.text();
    // What the flow printed, failures included, when something went wrong.
    if (testing::Test::HasFailure()) std::cerr << printed;
  }
  EXPECT_EQ(runs, 4);
  EXPECT_EQ(refused, 2);
  EXPECT_FALSE(shows_key(printed)) << "standard output or error shows the key";
  // The service took the key where it was right.
  EXPECT_NE(printed.find("POST /v1/chat/completions 200"), std::string::npos) << printed;
  for (const auto& where : seen) ADD_FAILURE() << "the key is shown in " << where;
  EXPECT_TRUE(report_saved);
  for (int run = 0; run < 3; ++run) {
    EXPECT_NE(progress_detail[run].find(tr("operation_failed")), std::string::npos)
        << "run " << run + 2 << " did not fail";
  }
  // The echoed key reached the messages, masked.
  EXPECT_NE(progress_detail[0].find("HTTP 401"), std::string::npos);
  EXPECT_NE(progress_detail[0].find("sk-...4068"), std::string::npos) << progress_detail[0];
  EXPECT_NE(progress_detail[1].find("HTTP 401"), std::string::npos);
  EXPECT_NE(progress_detail[1].find("token: sk-..."), std::string::npos) << progress_detail[1];
  EXPECT_NE(progress_detail[2].find(fill(tr("cannot_reach"), "")), std::string::npos);
  for (const auto& shown : dialogs.shown) {
    EXPECT_FALSE(shows_key(shown.title + shown.message)) << "a dialog shows the key";
  }

  for (const auto& entry : fs::recursive_directory_iterator(work.path())) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    const std::string bytes = read_file(entry.path());
    if (name == "config.json") {
      EXPECT_NE(bytes.find(KEY), std::string::npos);
      struct stat info {};
      ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u);
    } else {
      EXPECT_FALSE(shows_key(bytes)) << name << " holds the key";
    }
  }
  close_all_windows();
}

}  // namespace
}  // namespace kd::test

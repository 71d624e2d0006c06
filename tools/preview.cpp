// klinedesk-preview: makes candle files and shows single windows, so that
// scripts can take screenshots of them.
//
//   klinedesk-preview make-csv COUNT BAR FILE
//       writes FILE the way a run does (header in Chinese), e.g. 100 1H.
//   klinedesk-preview chart LANG FILE [X Y]
//       opens the chart of FILE in language LANG (with the pointer at X, Y
//       of the canvas when given), prints the window's outer X window id
//       once it is drawn, and stays until its standard input is closed.
//   klinedesk-preview chart-live LANG FILE
//       the same, following FILE live from the candle service that
//       KLINEDESK_CANDLE_SERVICE_URL names, once its first answer is in.
//   klinedesk-preview result LANG FILE [SENT ROWS | NOTICE]
//       the same for a result window of FILE holding a short analysis; with
//       SENT and ROWS, after the line that says the file was too long for
//       the model and only its newest SENT of ROWS rows went with the digest;
//       with NOTICE, after the candle service's notice line with that text.
//   klinedesk-preview settings LANG
//       the same for the settings window (of config.json in the current
//       folder, if there is one).
//   klinedesk-preview main LANG
//       the same for the main window with its form.
//   klinedesk-preview progress LANG
//       the same for a progress window after an analysis that failed with
//       a long message (the chat service at a long address unreachable).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "candle_files.h"
#include "shell/texts.h"
#include "tk/dialogs.h"
#include "tk/interp.h"
#include "windows/app_context.h"
#include "windows/chart_window.h"
#include "windows/config_window.h"
#include "windows/look.h"
#include "windows/main_window.h"
#include "windows/progress_window.h"
#include "windows/result_window.h"

namespace {

int usage() {
  std::fputs(
      "usage: klinedesk-preview make-csv COUNT BAR FILE\n"
      "       klinedesk-preview chart LANG FILE [X Y]\n"
      "       klinedesk-preview chart-live LANG FILE\n"
      "       klinedesk-preview result LANG FILE [SENT ROWS | NOTICE]\n"
      "       klinedesk-preview settings LANG\n"
      "       klinedesk-preview main LANG\n"
      "       klinedesk-preview progress LANG\n",
      stderr);
  return 2;
}

// Runs the event loop until standard input is closed.
void wait_for_stdin_to_close(kd::tk::Interp& tk, const std::string& owner) {
  bool closed = false;
  tk.call({"chan", "configure", "stdin", "-blocking", 0});
  const std::string on_input = tk.command(owner, [&](const kd::tk::Args&) {
    tk.call({"read", "stdin"});
    if (tk.call({"eof", "stdin"}) == "1") closed = true;
  });
  tk.call({"chan", "event", "stdin", "readable", on_input});
  tk.wait_until([&] { return closed; });
}

// Prints the outer X window id of `window` once the window manager has
// mapped and decorated it, then waits until standard input is closed.
void present(kd::tk::Interp& tk, const std::string& window) {
  tk.call({"after", 300});
  tk.call({"update"});
  std::printf("%s\n", tk.call({"wm", "frame", window}).c_str());
  std::fflush(stdout);
  wait_for_stdin_to_close(tk, window);
}

int show(const std::string& what, const std::string& language, const std::string& file, int argc,
         char** argv) {
  kd::tk::Interp tk;
  kd::tk::TkDialogs dialogs(tk);
  kd::AppContext ctx{tk, dialogs, nullptr};
  kd::CURRENT_LANG.set(language);
  if (what == "result") {
    auto result = kd::ResultWindow::open(ctx, ".", file);
    if (argc == 1)
      result->line(kd::Line::notice, kd::fill(kd::tr("service_notice"), argv[0]) + "\n\n");
    result->line(kd::Line::marker, kd::tr("analysis_start") + "\n\n");
    if (argc == 2) {
      result->line(kd::Line::warning,
                   kd::fill(kd::fill(kd::tr("file_too_long"), argv[0]), argv[1]) + "\n\n");
    }
    result->piece("RSI 62, MACD > 0.\n");
    present(tk, result->window());
    return 0;
  }
  if (what == "main") {
    tk.call({"wm", "withdraw", "."});
    kd::resolve_fonts(tk);
    auto main = kd::MainWindow::create(ctx, [](const std::string&) {});
    main->fill(
        std::make_shared<const kd::ConfigRecord>(kd::ConfigRecord::parse("{}")),
        [](kd::MainWindow&, const kd::RunParameters&, std::shared_ptr<const kd::ConfigRecord>) {});
    present(tk, main->window());
    return 0;
  }
  if (what == "progress") {
    tk.call({"wm", "withdraw", "."});
    auto progress = kd::ProgressWindow::open(ctx, ".");
    const std::string message =
        kd::fill(kd::tr("cannot_reach"),
                 "https://chat.example-analytics-service.com/v1/chat/completions") +
        ": Couldn't connect to server (Failed to connect to chat.example-analytics-service.com "
        "port 443 after 2 ms: Connection refused)";
    progress->update(kd::fill(kd::tr("analysis_error"), message), message, 0);
    present(tk, progress->window());
    return 0;
  }
  if (what == "settings") {
    tk.call({"wm", "withdraw", "."});
    auto settings = kd::ConfigWindow::open(ctx, ".");
    present(tk, settings->window());
    return 0;
  }
  auto chart = kd::ChartWindow::open(ctx, file);
  tk.call({"update"});
  if (what == "chart-live") {
    tk.wait_until([&] { return !chart->reading(); });
    chart->set_following(true);
    const std::string asking = kd::tr("chart_live_asking");
    tk.wait_until([&] { return chart->live_status() != asking; });
  }
  if (argc == 2) {
    tk.call({"event", "generate", chart->canvas(), "<Motion>", "-x", std::atoi(argv[0]), "-y",
             std::atoi(argv[1])});
  }
  present(tk, chart->window());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "make-csv" && argc == 5) {
      kd::tools::write_candle_file(argv[4], std::stoul(argv[2]), argv[3]);
      return 0;
    }
    if (((command == "chart" || command == "result") && (argc == 4 || argc == 6)) ||
        (command == "result" && argc == 5)) {
      return show(command, argv[2], argv[3], argc - 4, argv + 4);
    }
    if (command == "chart-live" && argc == 4) return show(command, argv[2], argv[3], 0, argv + 4);
    if ((command == "settings" || command == "main" || command == "progress") && argc == 3) {
      return show(command, argv[2], "", 0, argv + 3);
    }
    return usage();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "klinedesk-preview: %s\n", e.what());
    return 1;
  }
}

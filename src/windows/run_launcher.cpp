#include "windows/run_launcher.h"

#include "shell/texts.h"
#include "windows/progress_window.h"
#include "windows/result_window.h"

namespace kd {

namespace {

// How long Confirm waits for the run's first report: a worker thread starts
// and reports within a fraction of a millisecond.
constexpr std::chrono::milliseconds kFirstReportWait{2};

// The main window as a worker sees it: result windows are opened on it
// through the GUI thread.
class HandedOverMain : public MainView {
 public:
  HandedOverMain(tk::GuiThread& gui, AppContext& ctx, std::string window)
      : gui_(gui), ctx_(ctx), window_(std::move(window)) {}

  std::unique_ptr<ResultView> open_result_window(const std::string& result_text,
                                                 const std::string& data_file) override {
    auto window = gui_.call([&] {
      if (!ctx_.tk.exists(window_)) {
        throw std::runtime_error(fill(tr("window_closed"), tr("input_title")));
      }
      return ResultWindow::open(ctx_, window_, result_text, data_file);
    });
    return std::make_unique<HandedOverResult>(gui_, std::move(window));
  }

 private:
  tk::GuiThread& gui_;
  AppContext& ctx_;
  std::string window_;
};

}  // namespace

void RunLauncher::on_confirm(MainWindow& main, const RunParameters& parameters,
                             std::shared_ptr<const ConfigRecord> configuration) {
  auto window = ProgressWindow::open(main.context(), main.window());
  tk::GuiThread& gui = gui_;
  AppContext& ctx = main.context();
  std::string main_path = main.window();
  RunServices services = services_;
  workers_.start(
      [&gui, &ctx, window, main_path, parameters, configuration, services](std::stop_token stop) {
        {
          HandedOverProgress progress(gui, window);
          HandedOverMain main_view(gui, ctx, main_path);
          run_analysis(parameters, progress, main_view, *configuration, services, stop);
        }
        tk::GuiThread::finish_worker_thread();
      });
  // The run's first report is taken at once, before the new window is
  // mapped: the request goes out while the window manager maps it.
  gui.serve_first_arrival(kFirstReportWait);
}

RunStarter RunLauncher::starter() {
  return [this](MainWindow& main, const RunParameters& parameters,
                std::shared_ptr<const ConfigRecord> configuration) {
    on_confirm(main, parameters, std::move(configuration));
  };
}

}  // namespace kd

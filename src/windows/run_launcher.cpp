#include "windows/run_launcher.h"

#include "tk/tuning.h"
#include "windows/handed_over.h"
#include "windows/progress_window.h"

namespace kd {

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
  gui.serve_first_arrival(tk::tuning::FIRST_REPORT_WAIT);
}

RunStarter RunLauncher::starter() {
  return [this](MainWindow& main, const RunParameters& parameters,
                std::shared_ptr<const ConfigRecord> configuration) {
    on_confirm(main, parameters, std::move(configuration));
  };
}

}  // namespace kd

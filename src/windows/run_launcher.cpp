#include "windows/run_launcher.h"

#include "windows/progress_window.h"
#include "workflow/run.h"

namespace kd {

void RunLauncher::on_confirm(MainWindow& main, const RunParameters& parameters,
                             std::shared_ptr<const ConfigRecord> configuration) {
  auto window = ProgressWindow::open(main.context(), main.window());
  tk::GuiThread& gui = gui_;
  CandleService service = service_;
  workers_.start([&gui, window, parameters, configuration, service] {
    {
      HandedOverProgress progress(gui, window);
      run_analysis(parameters, progress, *configuration, service);
    }
    tk::GuiThread::finish_worker_thread();
  });
}

RunStarter RunLauncher::starter() {
  return [this](MainWindow& main, const RunParameters& parameters,
                std::shared_ptr<const ConfigRecord> configuration) {
    on_confirm(main, parameters, std::move(configuration));
  };
}

}  // namespace kd

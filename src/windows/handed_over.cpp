/*
 * Carries a worker's view calls over to the GUI thread. Each call blocks until its lambda has run
 * there, which is why the lambdas may capture arguments by reference.
 */
#include "windows/handed_over.h"

#include <stdexcept>

#include "shell/texts.h"

namespace kd {

void HandedOverProgress::update(const std::string& status, const std::string& detail, int percent) {
  gui_.run([&] { window_->update(status, detail, percent); });
}

void HandedOverProgress::close() {
  gui_.run([&] {
    // Tells the worker that the progress window has already gone, instead of closing it again.
    if (!window_->exists()) {
      throw std::runtime_error(fill(tr("window_closed"), tr("progress_title")));
    }
    window_->close();
  });
}

void HandedOverResult::begin() {
  gui_.run([&] { window_->begin(); });
}

void HandedOverResult::piece(const std::string& text) {
  gui_.run([&] { window_->piece(text); });
}

void HandedOverResult::line(Line kind, const std::string& text) {
  gui_.run([&] { window_->line(kind, text); });
}

void HandedOverResult::end() {
  gui_.run([&] { window_->end(); });
}

std::unique_ptr<ResultView> HandedOverMain::open_result_window(const std::string& data_file) {
  auto window = gui_.call([&] {
    // Checked in the same lambda as the opening, so no other GUI work can destroy the main window
    // in between.
    if (!ctx_.tk.exists(window_)) {
      throw std::runtime_error(fill(tr("window_closed"), tr("input_title")));
    }
    return ResultWindow::open(ctx_, window_, data_file);
  });
  return std::make_unique<HandedOverResult>(gui_, std::move(window));
}

}  // namespace kd

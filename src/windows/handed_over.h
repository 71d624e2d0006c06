// The windows of a run as its worker sees them: every call of the views in
// workflow/views.h is handed over to the GUI thread and waited for, and a
// window that is gone makes the call throw its window_closed failure.
#pragma once

#include <memory>
#include <string>

#include "tk/gui_thread.h"
#include "windows/app_context.h"
#include "windows/progress_window.h"
#include "windows/result_window.h"
#include "workflow/views.h"

namespace kd {

class HandedOverProgress : public ProgressView {
 public:
  HandedOverProgress(tk::GuiThread& gui, std::shared_ptr<ProgressWindow> window)
      : gui_(gui), window_(std::move(window)) {}
  void update(const std::string& status, const std::string& detail, int percent) override;
  void close() override;

 private:
  tk::GuiThread& gui_;
  std::shared_ptr<ProgressWindow> window_;
};

class HandedOverResult : public ResultView {
 public:
  HandedOverResult(tk::GuiThread& gui, std::shared_ptr<ResultWindow> window)
      : gui_(gui), window_(std::move(window)) {}
  void begin() override;
  void piece(const std::string& text) override;
  void line(Line kind, const std::string& text) override;
  void end() override;
  std::stop_token closing() const override { return window_->closing(); }

 private:
  tk::GuiThread& gui_;
  std::shared_ptr<ResultWindow> window_;
};

// Result windows are opened on the main window `window` through the GUI
// thread.
class HandedOverMain : public MainView {
 public:
  HandedOverMain(tk::GuiThread& gui, AppContext& ctx, std::string window)
      : gui_(gui), ctx_(ctx), window_(std::move(window)) {}
  std::unique_ptr<ResultView> open_result_window(const std::string& data_file) override;

 private:
  tk::GuiThread& gui_;
  AppContext& ctx_;
  std::string window_;
};

}  // namespace kd

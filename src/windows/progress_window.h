// The small window that shows the progress of one run.
#pragma once

#include <memory>
#include <string>

#include "tk/gui_thread.h"
#include "windows/app_context.h"
#include "workflow/run.h"

namespace kd {

// Lives on the GUI thread. The object outlives a change of language, which
// replaces its top-level window, so the run's next report reaches the new
// widgets.
class ProgressWindow : public std::enable_shared_from_this<ProgressWindow> {
 public:
  // Builds the window on `parent` (the main window).
  static std::shared_ptr<ProgressWindow> open(AppContext& ctx, const std::string& parent);

  // Shows a report and redraws at once. Throws when the window is gone.
  void update(const std::string& status, const std::string& detail = "", int percent = 0);
  // Records the position under "progress_window" and destroys the window.
  void on_close();
  // The same as on_close(); used by a run that has succeeded.
  void close() { on_close(); }

  void change_language(const std::string& code);
  void show_context_menu(int x, int y);
  void center_window();

  const std::string& window() const { return window_; }
  bool exists() const { return ctx_.tk.exists(window_); }

  // The widgets that update() changes.
  const std::string& progress_bar() const { return progress_bar_; }
  const std::string& status_label() const { return status_label_; }
  const std::string& detail_label() const { return detail_label_; }
  const std::string& percent_label() const { return percent_label_; }

 private:
  ProgressWindow(AppContext& ctx, std::string parent);
  void build();

  AppContext& ctx_;
  // The store of the start-up that opened the window; it stays the same even
  // when a later start-up replaces the context's.
  std::shared_ptr<WindowPositionManager> positions_;
  std::string parent_;
  std::string window_;
  std::string menu_;
  std::string progress_bar_, status_label_, detail_label_, percent_label_;
  // What the widgets show now.
  struct Shown {
    std::string status;
    std::string detail;
    int percent = 0;
  } shown_;
};

// The worker's side of a progress window: every call is handed over to the
// GUI thread and waited for.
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

}  // namespace kd

// The small window that shows the progress of one run.
#pragma once

#include <memory>
#include <string>

#include "tk/frame_pace.h"
#include "windows/toplevel_window.h"

namespace kd {

// Lives on the GUI thread. A change of language rebuilds the window on the
// same object, so the run's next report reaches the new widgets.
class ProgressWindow : public TopLevelWindow {
 public:
  // Builds the window on `parent` (the main window).
  static std::shared_ptr<ProgressWindow> open(AppContext& ctx, const std::string& parent);

  // Takes a report, which the window shows at the display's pace: at once
  // when a frame has passed since it last showed one, else within a frame.
  // The window keeps its size: a long status or detail wraps inside it,
  // and what does not fit even so is cut with an ellipsis. Throws when the
  // window is gone.
  void update(const std::string& status, const std::string& detail = "", int percent = 0);
  // The same as on_close(); used by a run that has succeeded.
  void close() { on_close(); }

  // The widgets that update() changes.
  const std::string& progress_bar() const { return progress_bar_; }
  const std::string& status_label() const { return status_label_; }
  const std::string& detail_label() const { return detail_label_; }
  const std::string& percent_label() const { return percent_label_; }

 private:
  friend class TopLevelWindow;
  ProgressWindow(AppContext& ctx, std::string parent);
  void build() override;

  std::string progress_bar_, status_label_, detail_label_, percent_label_;
  // Shows the last report and redraws.
  void show_report();
  // Shows `status` and `detail`, each wrapped at the window's width and,
  // when the two do not fit in the window's height, cut to the lines that
  // do (the status keeping at least two where it has them).
  void show_texts(const std::string& status, const std::string& detail);
  // The height in pixels that the two text labels' lines have in the window.
  int text_room();

  std::unique_ptr<tk::FramePace> pace_;
  struct Report {
    std::string status;
    std::string detail;
    int percent = 0;
  };
  Report reported_;  // the last report taken
  Report shown_;     // what the widgets show now
};

}  // namespace kd

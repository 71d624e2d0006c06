// What the windows that a run opens (progress and result) have in common.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "windows/app_context.h"

namespace kd {

// A top-level window on the main window that a run opens. It keeps the
// position store of the start-up that opened it (which stays the same even
// when a later start-up replaces the context's), records its position under
// its key when closed, and is rebuilt on the same object after a change of
// language, so the run's next call reaches the new widgets.
class RunWindow : public std::enable_shared_from_this<RunWindow> {
 public:
  virtual ~RunWindow() = default;

  // Records the position and destroys the window; also its close action.
  void on_close();
  // Makes `code` current, destroys the window and builds it again on the
  // same parent.
  void change_language(const std::string& code);
  void show_context_menu(int x, int y);
  void center_window();

  const std::string& window() const { return window_; }
  bool exists() const { return ctx_.tk.exists(window_); }
  // Stopped once on_close() has closed the window; a rebuild for a change
  // of language does not stop it. Safe to read on any thread.
  std::stop_token closing() const { return closing_.get_token(); }

 protected:
  RunWindow(AppContext& ctx, std::string parent, const char* position_key);

  // Builds the window's contents, starting with open_toplevel().
  virtual void build() = 0;

  // Creates the top-level window with its title, size `size`, background,
  // resizability and language menu; places it at the stored position (as
  // `stored_size` followed by "+" and the position) or centres it; and makes
  // on_close its close action.
  void open_toplevel(std::string_view stem, const std::string& title, const std::string& size,
                     const std::string& stored_size, const char* background, bool resizable);

  // Lets the window grow to what its content requests (fit_to_content),
  // centred again when it was centred. Called once the content is built and
  // whenever it may have grown.
  void fit_to_content();
  // The same, when the event loop is next idle: after the content has been
  // laid out and still before Tk maps a new window, so that building the
  // window does not wait for the window manager to map it.
  void fit_to_content_when_idle();

  // Throws a clear failure when the window is gone: the window_closed text
  // with the text of `title_key`, the window's title.
  void require_window(const char* title_key) const;

  AppContext& ctx_;
  std::shared_ptr<WindowPositionManager> positions_;
  std::string parent_;
  std::string window_;

 private:
  const char* position_key_;
  std::string menu_;
  std::stop_source closing_;
  bool centred_ = false;
  int given_width_ = 0, given_height_ = 0;  // the size open_toplevel() gave; 0 when none
};

}  // namespace kd

// What every top-level window of the program has in common: the main,
// settings, progress, result and chart windows all derive from
// TopLevelWindow.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "windows/app_context.h"

namespace kd {

// One top-level window on a parent window, as a long-lived object. The
// object owns the Tk top-level window it builds: its title, size,
// background and resizability, the right-click language menu, the
// title-bar close action, its place on the screen (the position stored
// under its key, else the middle of the screen) and the recording of that
// position under the key when the user closes it.
//
// A change of language replaces the Tk window but keeps the object: the
// window is destroyed and build() runs again on the same object, so that
// whoever holds the object (a run that reports to it, someone waiting for
// it) reaches the new widgets.
//
// The window keeps the position store that was current when it was made
// (a later start-up may replace the context's store meanwhile); the main
// window takes the store current when it is filled.
//
// Each kind of window is opened through open_window(), which makes the
// object and builds its window; the window's own commands hold the object
// while the window exists. Every method runs on the GUI thread, except
// closing(), which any thread may read.
class TopLevelWindow : public std::enable_shared_from_this<TopLevelWindow> {
 public:
  virtual ~TopLevelWindow() = default;

  TopLevelWindow(const TopLevelWindow&) = delete;
  TopLevelWindow& operator=(const TopLevelWindow&) = delete;

  // The current top-level window's path.
  const std::string& window() const { return window_; }
  bool exists() const { return ctx_.tk.exists(window_); }

  // Records the position under the window's key and destroys the window.
  // Does nothing when the window is gone.
  virtual void on_close();
  // Makes `code` the current language and destroys the window without
  // recording its position; then language_changed() decides what follows.
  void change_language(const std::string& code);
  // Posts the language menu at screen position (x, y).
  void show_context_menu(int x, int y);
  // Posts the language menu just inside the corner of `widget` (of the
  // window itself when `widget` is gone): what Shift+F10 and the Menu key do
  // with the widget that has the focus.
  void show_context_menu_by(const std::string& widget);
  // Adds the window's own entries to its right-click menu (`menu`), below
  // the languages and above the entry that charts a file, when the menu is
  // first posted; a separator follows them. Most windows have none.
  virtual void add_context_menu_entries(const std::string& menu) { (void)menu; }
  // Moves the window (size unchanged) to the middle of the screen.
  void center_window();

  // Stopped once on_close() has closed the window; a rebuild for a change
  // of language does not stop it. Safe to read on any thread.
  std::stop_token closing() const { return closing_.get_token(); }

 protected:
  // A window on `parent` whose position is kept under `position_key`.
  TopLevelWindow(AppContext& ctx, std::string parent, const char* position_key);

  // Makes a `Window` from `args` and builds it. Each kind of window opens
  // through here; a kind whose constructor is private names TopLevelWindow
  // a friend.
  template <typename Window, typename... Args>
  static std::shared_ptr<Window> open_window(Args&&... args) {
    std::shared_ptr<Window> window(new Window(std::forward<Args>(args)...));
    static_cast<TopLevelWindow&>(*window).build();
    return window;
  }

  // Builds the window's contents, starting with open_toplevel().
  virtual void build() = 0;

  // Called by change_language() once the window is gone: builds it again on
  // the same parent while the parent exists. A kind overrides it when a
  // change of language means something else to it.
  virtual void language_changed(const std::string& code);
  // The title-bar close action: on_close() unless a kind overrides it.
  virtual void on_title_bar_close() { on_close(); }

  // Creates the top-level window `stem` on the parent with its title, size
  // `size` ("300x320"), background, resizability and language menu, and
  // makes on_title_bar_close() its close action. A size larger than the work
  // area of the screen (less the window manager's frame) shrinks to it, and
  // once the window is mapped it is kept inside that area. Shift+F10 and
  // the Menu key open the language menu. It is not placed yet: see place()
  // and friends.
  void open_toplevel(std::string_view stem, const std::string& title, const std::string& size,
                     const char* background, bool resizable);
  // Makes the keys of a dialog work anywhere in the window: Return (and the
  // keypad's Enter) calls `on_return`, except in a text box, where it starts
  // a new line, and on a focused button, which it presses instead (see
  // install_keyboard_bindings()); a key held down calls it once, not once
  // per auto-repeat. Escape calls `on_escape`. An empty action leaves its
  // key alone. Called after open_toplevel().
  void bind_dialog_keys(std::function<void()> on_return, std::function<void()> on_escape);
  // Places the window at the position stored under its key (with
  // `stored_size`, "" to keep the size, in front) or, when nothing usable is
  // stored, centres it.
  void place(const std::string& stored_size);
  // Places a window of a kind that may be open many times at once (the
  // result and chart windows): cascaded from the last window of its kind
  // (of its position key) opened that is still there, a step further right
  // and down and inside the work area (cascade_from()), so that it does not
  // hide that one exactly; as place() does when there is none.
  void place_cascaded(const std::string& stored_size);
  // Centres the window. With `by_given_size`, a window given its size is
  // centred by that size before it is mapped, which saves waiting for the
  // window manager; otherwise by the size Tk reports once idle tasks have
  // run.
  void place_centred(bool by_given_size = true);
  // Places the window at the position stored under its key, with
  // `stored_size` in front; returns false and moves nothing when nothing
  // usable is stored.
  bool place_at_stored(const std::string& stored_size);

  // Lets the window grow to what its content requests, centred again when
  // it was centred. Called once the content is built and whenever it may
  // have grown.
  void fit_to_content();

  // Throws a clear failure when the window is gone: the window_closed text
  // with the text of `title_key`, the window's title.
  void require_window(const char* title_key) const;

  // True while change_language() destroys the window to build it again.
  bool rebuilding() const { return rebuilding_; }

  AppContext& ctx_;
  // The position store the window records into; null when none.
  std::shared_ptr<WindowPositionManager> positions_;
  std::string parent_;
  std::string window_;

 private:
  const char* position_key_;
  std::string menu_;
  std::stop_source closing_;
  bool rebuilding_ = false;
  bool centred_ = false;
  int given_width_ = 0, given_height_ = 0;  // the size open_toplevel() gave; 0 when none
};

}  // namespace kd

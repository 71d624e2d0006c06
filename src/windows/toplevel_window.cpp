#include "windows/toplevel_window.h"

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "shell/strings.h"
#include "shell/texts.h"
#include "tk/desktop.h"
#include "tk/tuning.h"
#include "windows/keyboard.h"
#include "windows/language_menu.h"
#include "windows/look.h"
#include "windows/placement.h"

namespace kd {

TopLevelWindow::TopLevelWindow(AppContext& ctx, std::string parent, const char* position_key)
    : ctx_(ctx),
      positions_(ctx.positions),
      parent_(std::move(parent)),
      position_key_(position_key) {}

void TopLevelWindow::open_toplevel(std::string_view stem, const std::string& title,
                                   const std::string& size, const char* background,
                                   bool resizable) {
  tk::Interp& tk = ctx_.tk;
  install_keyboard_bindings(tk);
  window_ = tk.new_path(parent_, stem);
  const WindowSize given = create_toplevel(tk, window_, title, size, background, resizable);
  menu_ = attach_language_menu(ctx_, window_, shared_from_this());
  given_width_ = given.width;
  given_height_ = given.height;
  centred_ = false;
  auto self = shared_from_this();
  tk.call({"wm", "protocol", window_, "WM_DELETE_WINDOW",
           tk.command(window_, [self](const tk::Args&) { self->on_title_bar_close(); })});
  // Once mapped, the window manager's real frame is known: the window is
  // moved and shrunk into the work area should that frame push it out.
  const std::string path = window_;
  const std::string keep =
      tk.command(window_, [&tk, path](const tk::Args&) { keep_in_work_area(tk, path); });
  // Checked once the window manager's answer to the mapping has been taken
  // in: a move made while Tk still waits for it would be undone. Some
  // window managers (fluxbox) place a new window themselves a little later
  // still: it is checked once more when that has had time to happen.
  auto settle_timer = std::make_shared<std::string>();
  const std::string mapped =
      tk.command(window_, [&tk, path, keep, settle_timer](const tk::Args& args) {
        if (args.empty() || args[0] != path) return;
        tk.call({"after", "idle", keep});
        if (!settle_timer->empty()) tk.call({"after", "cancel", *settle_timer});
        *settle_timer =
            tk.call({"after", static_cast<int>(tk::tuning::PLACEMENT_SETTLE.count()), keep});
      });
  tk.on_destroy(window_, [&tk, settle_timer] {
    if (!settle_timer->empty()) tk.call({"after", "cancel", *settle_timer});
    settle_timer->clear();
  });
  // Each binding script holds only our own command name and %-fields.
  tk.call({"bind", window_, "<Map>", mapped + " %W"});
  // Shift+F10 and the Menu key open the right-click menu from the keyboard,
  // by the widget that has the focus.
  std::weak_ptr<TopLevelWindow> weak = self;
  const std::string menu_key = tk.command(window_, [weak](const tk::Args& args) {
    if (auto window = weak.lock(); window && !args.empty()) window->show_context_menu_by(args[0]);
  });
  tk.call({"bind", window_, "<Shift-F10>", menu_key + " %W"});
  tk.call({"bind", window_, "<Key-Menu>", menu_key + " %W"});
}

void TopLevelWindow::bind_dialog_keys(std::function<void()> on_return,
                                      std::function<void()> on_escape) {
  tk::Interp& tk = ctx_.tk;
  if (on_return) {
    const std::string pressed = tk.command(window_, [&tk, on_return](const tk::Args& args) {
      if (args.size() < 3) return;
      // A key held down acts once, however often the keyboard repeats it.
      const bool new_press = new_key_press(tk, args[1], args[2]);
      // Return in a text box starts a new line there and nothing else.
      if (tk.exists(args[0]) && tk.call({"winfo", "class", args[0]}) == "Text") return;
      if (new_press) on_return();
    });
    tk.call({"bind", window_, "<Return>", pressed + " %W" + KEY_PRESS_FIELDS});
    tk.call({"bind", window_, "<KP_Enter>", pressed + " %W" + KEY_PRESS_FIELDS});
  }
  if (on_escape) {
    tk.call({"bind", window_, "<Escape>",
             tk.command(window_, [on_escape](const tk::Args&) { on_escape(); })});
  }
}

void TopLevelWindow::show_context_menu_by(const std::string& widget) {
  tk::Interp& tk = ctx_.tk;
  const std::string at = tk.exists(widget) ? widget : window_;
  // Just inside the widget's top left corner, as a right click there would.
  const int x = std::stoi(tk.call({"winfo", "rootx", at})) + 10;
  const int y = std::stoi(tk.call({"winfo", "rooty", at})) + 10;
  show_context_menu(x, y);
}

void TopLevelWindow::place(const std::string& stored_size) {
  if (!place_at_stored(stored_size)) place_centred();
}

namespace {

// How far a new window of a kind opens from the last one: about a title
// bar's height, scaled() to the display.
constexpr int CASCADE_STEP = 30;

// The windows opened so far of each kind (by position key), the last one
// last. Only the GUI thread uses it.
std::map<std::string, std::vector<std::weak_ptr<TopLevelWindow>>>& opened_windows() {
  static std::map<std::string, std::vector<std::weak_ptr<TopLevelWindow>>> opened;
  return opened;
}

// The outer corner of top-level `window`: where it stands once it is
// mapped, else where it was placed.
std::optional<ScreenPoint> outer_corner_of(tk::Interp& tk, const std::string& window) {
  try {
    if (tk.call({"winfo", "ismapped", window}) == "1") {
      auto [x, y] = tk::outer_position(tk, window);
      return ScreenPoint{x, y};
    }
  } catch (const tk::TclError&) {
    // Not framed yet: where it was placed.
  }
  const std::string geometry = tk.call({"wm", "geometry", window});
  const auto plus = geometry.find('+');
  if (plus == std::string::npos) return std::nullopt;
  return parse_position(std::string_view(geometry).substr(plus + 1));
}

}  // namespace

void TopLevelWindow::place_cascaded(const std::string& stored_size) {
  tk::Interp& tk = ctx_.tk;
  auto& opened = opened_windows()[position_key_];
  std::erase_if(opened, [](const std::weak_ptr<TopLevelWindow>& w) { return w.expired(); });
  std::optional<ScreenPoint> last;
  for (auto it = opened.rbegin(); it != opened.rend() && !last; ++it) {
    auto window = it->lock();
    if (window && window.get() != this && window->exists())
      last = outer_corner_of(tk, window->window_);
  }
  std::erase_if(opened,
                [this](const std::weak_ptr<TopLevelWindow>& w) { return w.lock().get() == this; });
  opened.push_back(weak_from_this());
  if (!last || given_width_ <= 0 || given_height_ <= 0) {
    place(stored_size);
    return;
  }
  centred_ = false;
  const ScreenPoint corner =
      cascade_from(*last, scaled(tk, CASCADE_STEP), {given_width_, given_height_},
                   tk::frame_extents(tk, window_), tk::work_area(tk, window_));
  if (!try_geometry(tk, window_, concat({"+", format_position(corner)}))) place(stored_size);
}

bool TopLevelWindow::place_at_stored(const std::string& stored_size) {
  if (!positions_) return false;
  auto stored = positions_->get_position(position_key_);
  if (!stored) return false;
  // Before it is mapped, a window reports no size of its own: the size it
  // was given stands in for "keep the size".
  std::string size = stored_size;
  if (size.empty() && given_width_ > 0 && given_height_ > 0) {
    size = std::to_string(given_width_) + "x" + std::to_string(given_height_);
  }
  return place_at(ctx_.tk, window_, size, *stored);
}

void TopLevelWindow::place_centred(bool by_given_size) {
  // Set before any centring is tried, so a later fit_to_content() centres the grown window again
  // whichever way is taken below.
  centred_ = true;
  // A window given its size is placed before it is mapped.
  if (!by_given_size || given_width_ <= 0 || given_height_ <= 0 ||
      !center_window_by_size(ctx_.tk, window_, given_width_, given_height_)) {
    center_window();
  }
}

void TopLevelWindow::fit_to_content() {
  kd::fit_to_content(ctx_.tk, window_, centred_);
}

void TopLevelWindow::require_window(const char* title_key) const {
  if (!exists()) throw std::runtime_error(fill(tr("window_closed"), tr(title_key)));
}

void TopLevelWindow::on_close() {
  if (!exists()) return;
  // Requested only past the exists() check, so a second call, or one after the window has gone
  // another way, leaves the token as it was.
  closing_.request_stop();
  record_position(ctx_.tk, positions_.get(), position_key_, window_);
  ctx_.tk.call({"destroy", window_});
}

void TopLevelWindow::change_language(const std::string& code) {
  CURRENT_LANG.set(code);
  // True just for the destroy call, so that whatever the destruction triggers can tell a rebuild
  // from a close; build() already runs with it false again.
  rebuilding_ = true;
  if (exists()) ctx_.tk.call({"destroy", window_});
  rebuilding_ = false;
  language_changed(code);
}

void TopLevelWindow::language_changed(const std::string&) {
  if (ctx_.tk.exists(parent_)) build();
}

void TopLevelWindow::show_context_menu(int x, int y) {
  post_menu(ctx_.tk, menu_, x, y);
}

void TopLevelWindow::center_window() {
  kd::center_window(ctx_.tk, window_);
}

}  // namespace kd

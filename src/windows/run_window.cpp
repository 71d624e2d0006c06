/*
 * Creates a run's top-level window, places it, fits it to its content, closes it and rebuilds it
 * in another language. A derived build() starts with open_toplevel(), which sets the window path,
 * the given size and centred_; the fitting methods read these, so they must run after it. Closing
 * ends the object's work through its stop source, while a change of language destroys the window
 * and calls build() again on the same object.
 */
#include "windows/run_window.h"

#include <cstdio>
#include <stdexcept>

#include "shell/texts.h"
#include "windows/language_menu.h"
#include "windows/look.h"

namespace kd {

RunWindow::RunWindow(AppContext& ctx, std::string parent, const char* position_key)
    : ctx_(ctx),
      positions_(ctx.positions),
      parent_(std::move(parent)),
      position_key_(position_key) {}

void RunWindow::open_toplevel(std::string_view stem, const std::string& title,
                              const std::string& size, const std::string& stored_size,
                              const char* background, bool resizable) {
  tk::Interp& tk = ctx_.tk;
  window_ = tk.new_path(parent_, stem);
  create_toplevel(tk, window_, title, size, background, resizable);
  menu_ = attach_language_menu(ctx_, window_, shared_from_this());
  auto stored = positions_ ? positions_->get_position(position_key_) : std::nullopt;
  given_width_ = given_height_ = 0;
  std::sscanf(size.c_str(), "%dx%d", &given_width_, &given_height_);
  // Without a stored position the test ends at !stored, so *stored is read only when it holds a
  // value; a place_at() that returns false also leads to centring.
  centred_ = !stored || !place_at(tk, window_, stored_size, *stored);
  if (centred_) {
    // A window given its size is placed before it is mapped.
    if (given_width_ <= 0 || given_height_ <= 0 ||
        !center_window_by_size(tk, window_, given_width_, given_height_)) {
      center_window();
    }
  }
  auto self = shared_from_this();
  tk.call({"wm", "protocol", window_, "WM_DELETE_WINDOW",
           tk.command(window_, [self](const tk::Args&) { self->on_close(); })});
}

void RunWindow::fit_to_content() {
  kd::fit_to_content(ctx_.tk, window_, centred_);
}

void RunWindow::fit_to_content_when_idle() {
  tk::Interp& tk = ctx_.tk;
  // Held weakly, so that a waiting idle command does not keep the object alive.
  std::weak_ptr<RunWindow> self = weak_from_this();
  const std::string fit = tk.command(window_, [self](const tk::Args&) {
    auto window = self.lock();
    if (!window) return;
    tk::Interp& tk = window->ctx_.tk;
    if (tk.call({"winfo", "ismapped", window->window_}) == "0" && window->given_width_ > 0) {
      kd::fit_to_content_before_mapping(tk, window->window_, window->given_width_,
                                        window->given_height_, window->centred_);
    } else {
      window->fit_to_content();
    }
  });
  const std::string pending = tk.call({"after", "idle", fit});
  tk.on_destroy(window_, [&tk, pending] { tk.call({"after", "cancel", pending}); });
}

void RunWindow::require_window(const char* title_key) const {
  if (!exists()) throw std::runtime_error(fill(tr("window_closed"), tr(title_key)));
}

void RunWindow::on_close() {
  if (!exists()) return;
  closing_.request_stop();
  // The position is recorded before the destroy call because afterwards there is no window left to
  // read it from.
  record_position(ctx_.tk, positions_.get(), position_key_, window_);
  ctx_.tk.call({"destroy", window_});
}

void RunWindow::change_language(const std::string& code) {
  CURRENT_LANG.set(code);
  if (exists()) ctx_.tk.call({"destroy", window_});
  // CURRENT_LANG is already set here, so the texts that build() looks up come out in the new
  // language.
  if (ctx_.tk.exists(parent_)) build();
}

void RunWindow::show_context_menu(int x, int y) {
  post_menu(ctx_.tk, menu_, x, y);
}

void RunWindow::center_window() {
  kd::center_window(ctx_.tk, window_);
}

}  // namespace kd

// The settings window: the only editor of "config.json".
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/config_file.h"
#include "windows/app_context.h"
#include "windows/look.h"
#include "windows/toplevel_window.h"

namespace kd {

// The palette of the settings window.
struct ModernStyle {
  const char* bg_color = "#f8f9fa";
  const char* primary_color = "#007bff";
  const char* text_color = "#212529";
  const char* border_color = "#dee2e6";
  FontSpec font_medium{"Segoe UI", 10};
  FontSpec font_large{"Segoe UI", 11};
  FontSpec font_title{"Segoe UI", 16, true};
};
inline constexpr ModernStyle MODERN_STYLE{};

// The settings window on a parent window. It shows the chat service's key,
// base URL and model as entries, the system prompt as a text box and the
// option to send the digest before every file as a check box, and offers
// Cancel, Reset Defaults and Save Configuration. It always opens in the
// middle of the screen; Cancel and Save record its position, the title-bar
// close does not. It is a dialog of its parent (transient for it while the
// parent is shown): Return saves (except in the prompt box, and on a focused
// button, which it presses), Escape cancels. A window shorter than its form
// (a small screen) keeps its buttons and scrolls the form.
//
// A change of language replaces the top-level window but not the object, so
// whoever waits for the window (see closed()) goes on waiting for the
// rebuilt one.
class ConfigWindow : public TopLevelWindow {
 public:
  // Builds the window on `parent` and returns it.
  static std::shared_ptr<ConfigWindow> open(AppContext& ctx, const std::string& parent);

  // True once the user has closed the window (Cancel, Save or the title-bar
  // button) or its parent has been destroyed.
  bool closed() const { return closed_; }

  // The path of the check box of the digest option.
  const std::string& send_digest_check() const { return send_digest_check_; }

  // The three buttons.
  void save_config();
  void reset_defaults();
  void on_close() override;

  // Blocks, running the event loop, until closed() is true.
  void wait();

 private:
  struct Input {
    std::string key;
    std::string variable;
    std::string entry;
    std::string placeholder;  // "" when the entry has no placeholder handling
  };

  friend class TopLevelWindow;
  ConfigWindow(AppContext& ctx, std::string parent);
  void build() override;
  void language_changed(const std::string& code) override;
  void on_title_bar_close() override;
  // Builds the scrolling part of the window: a canvas that holds the form
  // and a scroll bar shown while the form does not fit. Returns the frame to
  // build the form in.
  std::string build_scrolled_form();
  // Scrolls the form so that `widget`, a control of it, is in view.
  void scroll_into_view(const std::string& widget);
  void create_modern_input(const std::string& parent, const std::string& label,
                           const std::string& key, const std::string& value,
                           const std::string& placeholder);
  void clear_placeholder(const Input& input);
  void add_placeholder(const Input& input);
  void update_secret_display(const Input& input);
  ConfigValues load_config_data();
  std::string entry_value(const Input& input);

  std::vector<Input> config_vars_;
  std::string form_canvas_;  // the canvas that scrolls the form
  std::string form_;         // the form inside it
  std::string system_prompt_text_;
  std::string send_digest_check_;     // the check box's path
  std::string send_digest_variable_;  // "1" while it is ticked
  bool closed_ = false;
};

}  // namespace kd

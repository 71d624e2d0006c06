// The settings window: the only editor of "config.json".
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/config_file.h"
#include "windows/app_context.h"
#include "windows/look.h"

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
// Cancel, Reset Defaults and Save Configuration.
//
// The object outlives its top-level window as long as someone holds it; the
// window's own commands hold it while the window exists. A change of language
// replaces the top-level window but not the object, so whoever waits for the
// window (see closed()) goes on waiting for the rebuilt one.
class ConfigWindow : public std::enable_shared_from_this<ConfigWindow> {
 public:
  // Builds the window on `parent` and returns it.
  static std::shared_ptr<ConfigWindow> open(AppContext& ctx, const std::string& parent);

  // True once the user has closed the window (Cancel, Save or the title-bar
  // button) or its parent has been destroyed.
  bool closed() const { return closed_; }

  // The current top-level window's path.
  const std::string& window() const { return window_; }
  // The path of the check box of the digest option.
  const std::string& send_digest_check() const { return send_digest_check_; }

  // Makes `code` current and rebuilds the window from the file.
  void change_language(const std::string& code);
  void show_context_menu(int x, int y);
  void center_window();

  // The three buttons.
  void save_config();
  void reset_defaults();
  void on_close();

  // Blocks, running the event loop, until closed() is true.
  void wait();

 private:
  struct Input {
    std::string key;
    std::string variable;
    std::string entry;
    std::string placeholder;  // "" when the entry has no placeholder handling
  };

  ConfigWindow(AppContext& ctx, std::string parent);
  void build();
  void create_modern_input(const std::string& parent, const std::string& label,
                           const std::string& key, const std::string& value,
                           const std::string& placeholder);
  void clear_placeholder(const Input& input);
  void add_placeholder(const Input& input);
  void update_secret_display(const Input& input);
  ConfigValues load_config_data();
  std::string entry_value(const Input& input);

  AppContext& ctx_;
  std::string parent_;
  std::string window_;
  std::string menu_;
  std::vector<Input> config_vars_;
  std::string system_prompt_text_;
  std::string send_digest_check_;     // the check box's path
  std::string send_digest_variable_;  // "1" while it is ticked
  bool closed_ = false;
  bool rebuilding_ = false;
};

}  // namespace kd

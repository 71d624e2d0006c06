// The right-click language menu that every window carries, with the entry
// that opens a chart of a CSV file below the languages.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tk/interp.h"
#include "windows/app_context.h"

namespace kd {

// Builds, inside top-level `window`, a pop-up menu without a tear-off entry
// holding one command per language in table order, each labelled with that
// language's own title. Choosing an entry calls `change_language` with the
// language code. Below the languages, after a separator, an entry with the
// chart icon (chart_icon) and the `open_chart` text lets the user choose a CSV file in the working
// folder and opens its chart (choose_and_open_chart). The entries are added
// by the menu's -postcommand, when the menu is first posted: until then the
// menu is empty, and the titles' fonts (five scripts) are not loaded. Mouse
// button 3 anywhere in the window calls `show_context_menu` with the
// pointer's screen position. `add_own_entries`, when given, adds the
// window's own entries to the menu (its path given) after the languages'
// separator and before the chart entry, with a separator after them when it
// adds any, when the menu is filled. Returns the menu's path.
std::string build_language_menu(AppContext& ctx, const std::string& window,
                                std::function<void(const std::string&)> change_language,
                                std::function<void(int, int)> show_context_menu,
                                std::function<void(const std::string&)> add_own_entries = {});

// The same for a window object with the methods change_language(code) and
// show_context_menu(x, y), whose add_context_menu_entries(menu) adds its own
// entries; the menu's commands keep `self` alive while the window exists.
template <typename Window>
std::string attach_language_menu(AppContext& ctx, const std::string& window,
                                 const std::shared_ptr<Window>& self) {
  return build_language_menu(
      ctx, window, [self](const std::string& code) { self->change_language(code); },
      [self](int x, int y) { self->show_context_menu(x, y); },
      [self](const std::string& menu) { self->add_context_menu_entries(menu); });
}

// Posts `menu` at screen position (x, y).
void post_menu(tk::Interp& tk, const std::string& menu, int x, int y);

}  // namespace kd

#include "windows/look.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include "shell/font_choice.h"
#include "shell/positions.h"
#include "shell/strings.h"
#include "tk/desktop.h"

namespace kd {

namespace {

// Family named by the look -> family that draws it; filled once.
std::map<std::string, std::string>& resolved_families() {
  static std::map<std::string, std::string> families;
  return families;
}

struct FamilyRole {
  const char* family;
  FontRole role;
  // Installed stand-ins, most alike first: ordinary widths only, with the
  // glyphs of Latin, Greek and Cyrillic (fontconfig falls back per character
  // for CJK and Arabic).
  std::vector<std::string> candidates;
};

// Chooses the family that draws each family the look names.
void choose_families(tk::Interp& tk, std::map<std::string, std::string>& resolved) {
  const FamilyRole roles[] = {
      {"Segoe UI", FontRole::proportional, {"Liberation Sans", "Nimbus Sans", "DejaVu Sans"}},
      {"Consolas", FontRole::monospaced, {"DejaVu Sans Mono", "Liberation Mono", "Nimbus Mono PS"}},
  };
  // A sentence of the interface with wide and narrow letters.
  const std::string sample = "Perpetual Swap(USDT-SWAP) Einstellungen speichern";
  std::vector<std::string> installed = tk::font_families(tk);
  for (const FamilyRole& entry : roles) {
    std::vector<MeasuredFamily> measured;
    for (const std::string& candidate : entry.candidates) {
      bool present = false;
      for (const std::string& family : installed) present = present || family == candidate;
      if (!present) continue;
      measured.push_back({candidate, tk::measure_text(tk, candidate, 10, sample),
                          tk::measure_text(tk, candidate, 10, "iiii"),
                          tk::measure_text(tk, candidate, 10, "MMMM")});
    }
    resolved[entry.family] = choose_family(entry.family, entry.role, installed, measured);
  }
}

}  // namespace

void resolve_fonts(tk::Interp& tk) {
  auto& resolved = resolved_families();
  if (resolved.empty()) choose_families(tk, resolved);
  tk::keep_fonts_loaded(tk, {font(STYLE.font_large), font(STYLE.font_medium),
                             font(STYLE.font_small), font(STYLE.font_title)});
}

std::string resolved_family(const std::string& family) {
  auto& resolved = resolved_families();
  auto it = resolved.find(family);
  return it == resolved.end() ? family : it->second;
}

tk::Word font(const FontSpec& spec) {
  std::vector<tk::Word> words = {resolved_family(spec.family), spec.size};
  if (spec.bold) words.emplace_back("bold");
  return tk::Word::list(words);
}

tk::Word pad(int before, int after) {
  return tk::Word::list({before, after});
}

std::string chart_icon(tk::Interp& tk) {
  static const std::string name = "klinedesk_chart_icon";
  try {
    tk.call({"image", "width", name});
    return name;
  } catch (const tk::TclError&) {
    // Not made yet in this interpreter.
  }
  tk.call({"image", "create", "photo", name, "-width", 16, "-height", 16});
  // Two axes in grey and a rising zigzag of 2-pixel steps in green.
  tk.call({name, "put", "#8a8a8a", "-to", 1, 1, 2, 15});
  tk.call({name, "put", "#8a8a8a", "-to", 1, 14, 15, 15});
  const int points[][2] = {{3, 11}, {5, 9}, {7, 10}, {9, 8}, {11, 5}, {13, 3}};
  for (auto [x, y] : points) tk.call({name, "put", "#22cc44", "-to", x, y, x + 2, y + 2});
  tk.call({name, "put", "#22cc44", "-to", 4, 10, 5, 11});
  tk.call({name, "put", "#22cc44", "-to", 10, 6, 11, 8});
  tk.call({name, "put", "#22cc44", "-to", 12, 4, 13, 5});
  return name;
}

StyledButton::StyledButton(tk::Interp& tk, const std::string& path,
                           const std::vector<tk::Word>& options, const std::string& background)
    : path_(path), resting_(background.empty() ? STYLE.primary_color : background) {
  std::vector<tk::Word> words = {"button", path};
  words.insert(words.end(), options.begin(), options.end());
  tk.call(words);
  tk.call({path,
           "configure",
           "-bg",
           resting_,
           "-fg",
           "white",
           "-activebackground",
           BUTTON_HOVER_COLOR,
           "-activeforeground",
           "white",
           "-relief",
           "flat",
           "-font",
           font(STYLE.font_medium),
           "-padx",
           15,
           "-pady",
           5,
           "-bd",
           0,
           "-highlightthickness",
           0});
  std::string resting = resting_;
  std::string enter = tk.command(path, [&tk, path](const tk::Args&) {
    tk.call({path, "configure", "-bg", BUTTON_HOVER_COLOR});
  });
  std::string leave = tk.command(path, [&tk, path, resting](const tk::Args&) {
    tk.call({path, "configure", "-bg", resting});
  });
  tk.call({"bind", path, "<Enter>", enter});
  tk.call({"bind", path, "<Leave>", leave});
}

namespace {

// Moves `window`, `w` x `h`, to the middle of the screen: x = W div 2 -
// w div 2, y = H div 2 - h div 2, rounding down.
void move_to_middle(tk::Interp& tk, const std::string& window, int w, int h) {
  int screen_w = std::stoi(tk.call({"winfo", "screenwidth", window}));
  int screen_h = std::stoi(tk.call({"winfo", "screenheight", window}));
  auto half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
  int x = half(screen_w) - half(w);
  int y = half(screen_h) - half(h);
  tk.call({"wm", "geometry", window, concat({"+", std::to_string(x), "+", std::to_string(y)})});
}

}  // namespace

void center_window(tk::Interp& tk, const std::string& window) {
  tk.update_idletasks();
  move_to_middle(tk, window, std::stoi(tk.call({"winfo", "width", window})),
                 std::stoi(tk.call({"winfo", "height", window})));
}

bool center_window_by_size(tk::Interp& tk, const std::string& window, int width, int height) {
  const int screen_w = std::stoi(tk.call({"winfo", "screenwidth", window}));
  const int screen_h = std::stoi(tk.call({"winfo", "screenheight", window}));
  if (width <= 0 || height <= 0 || width > screen_w || height > screen_h) return false;
  move_to_middle(tk, window, width, height);
  return true;
}

namespace {

// Grows top-level `window`, now `width` x `height`, to the size its laid-out
// content requests wherever that is larger. Returns the new size, or nothing
// when the content fits.
std::optional<std::pair<int, int>> grow_to_content(tk::Interp& tk, const std::string& window,
                                                   int width, int height) {
  const int wanted_w = std::stoi(tk.call({"winfo", "reqwidth", window}));
  const int wanted_h = std::stoi(tk.call({"winfo", "reqheight", window}));
  if (wanted_w <= width && wanted_h <= height) return std::nullopt;
  width = std::max(width, wanted_w);
  height = std::max(height, wanted_h);
  tk.call({"wm", "geometry", window, std::to_string(width) + "x" + std::to_string(height)});
  return std::pair{width, height};
}

}  // namespace

bool fit_to_content(tk::Interp& tk, const std::string& window, bool recentre) {
  tk.update_idletasks();
  // The size the window was given, not its mapped size: an unmapped window
  // reports 1x1.
  std::string geometry = tk.call({"wm", "geometry", window});
  int width = 0, height = 0;
  if (std::sscanf(geometry.c_str(), "%dx%d", &width, &height) != 2) return false;
  if (!grow_to_content(tk, window, width, height)) return false;
  if (recentre) center_window(tk, window);
  return true;
}

bool fit_to_content_before_mapping(tk::Interp& tk, const std::string& window, int width, int height,
                                   bool recentre) {
  tk.update_idletasks();  // lays out the content; Tk maps the window later
  const auto grown = grow_to_content(tk, window, width, height);
  if (!grown) return false;
  if (recentre) center_window_by_size(tk, window, grown->first, grown->second);
  return true;
}

void create_toplevel(tk::Interp& tk, const std::string& path, const std::string& title,
                     const std::string& geometry, const char* background, bool resizable) {
  tk.call({"toplevel", path});
  tk.call({"wm", "title", path, title});
  tk.call({"wm", "geometry", path, geometry});
  tk.call({path, "configure", "-bg", background});
  if (!resizable) tk.call({"wm", "resizable", path, 0, 0});
}

bool try_geometry(tk::Interp& tk, const std::string& window, const std::string& geometry) {
  try {
    tk.call({"wm", "geometry", window, geometry});
    return true;
  } catch (const tk::TclError&) {
    return false;
  }
}

bool place_at(tk::Interp& tk, const std::string& window, const std::string& size,
              const std::string& position) {
  auto place = parse_position(position);
  if (!place) return false;
  // The width the window will have: the one given, else its current one.
  std::string given = size.empty() ? tk.call({"wm", "geometry", window}) : size;
  int width = 0;
  if (std::sscanf(given.c_str(), "%dx", &width) != 1) return false;
  int screen_w = std::stoi(tk.call({"winfo", "screenwidth", window}));
  int screen_h = std::stoi(tk.call({"winfo", "screenheight", window}));
  if (!title_bar_on_screen(*place, width, screen_w, screen_h)) return false;
  return try_geometry(tk, window, size + "+" + position);
}

}  // namespace kd

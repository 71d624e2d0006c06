#include "windows/look.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "shell/font_choice.h"
#include "shell/positions.h"
#include "tk/desktop.h"

namespace kd {

namespace {

// Family named by the look -> family that draws it; filled as the look's
// families are first used.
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

// The families the look names, each with the stand-ins for it.
const std::vector<FamilyRole>& family_roles() {
  static const std::vector<FamilyRole> roles = {
      {"Segoe UI", FontRole::proportional, {"Liberation Sans", "Nimbus Sans", "DejaVu Sans"}},
      {"Consolas", FontRole::monospaced, {"DejaVu Sans Mono", "Liberation Mono", "Nimbus Mono PS"}},
  };
  return roles;
}

// Chooses the family that draws `family`, unless that is decided already. A
// family the look does not know is drawn as named. Only the stand-ins of
// this one family are measured: the monospaced family of the result and
// chart windows costs nothing until one of them opens.
void resolve_family(tk::Interp& tk, const std::string& family) {
  auto& resolved = resolved_families();
  if (resolved.count(family) != 0) return;
  const FamilyRole* entry = nullptr;
  for (const FamilyRole& role : family_roles()) {
    if (family == role.family) entry = &role;
  }
  if (entry == nullptr) {
    resolved[family] = family;
    return;
  }
  // A sentence of the interface with wide and narrow letters.
  const std::string sample = "Perpetual Swap(USDT-SWAP) Einstellungen speichern";
  std::vector<std::string> installed = tk::font_families(tk);
  std::vector<MeasuredFamily> measured;
  for (const std::string& candidate : entry->candidates) {
    bool present = false;
    for (const std::string& name : installed) present = present || name == candidate;
    if (!present) continue;
    const std::vector<int> widths = tk::measure_texts(tk, candidate, 10, {sample, "iiii", "MMMM"});
    measured.push_back({candidate, widths[0], widths[1], widths[2]});
  }
  resolved[family] = choose_family(family, entry->role, installed, measured);
}

}  // namespace

void use_fonts(tk::Interp& tk, const std::vector<FontSpec>& specs) {
  std::vector<tk::Word> fonts;
  for (const FontSpec& spec : specs) {
    resolve_family(tk, spec.family);
    fonts.push_back(font(spec));
  }
  tk::keep_fonts_loaded(tk, fonts);
}

void resolve_fonts(tk::Interp& tk) {
  use_fonts(tk, {STYLE.font_medium, STYLE.font_small, STYLE.font_title});
}

std::string resolved_family(const std::string& family) {
  auto& resolved = resolved_families();
  auto it = resolved.find(family);
  return it == resolved.end() ? family : it->second;
}

// Builds a Tcl list, so a family with spaces stays one element: size 14 in bold gives {Segoe UI}
// 14 bold when that family is used.
tk::Word font(const FontSpec& spec) {
  std::vector<tk::Word> words = {resolved_family(spec.family), spec.size};
  if (spec.bold) words.emplace_back("bold");
  return tk::Word::list(words);
}

int scaled(tk::Interp& tk, int pixels) {
  const double step = display_scale(std::stod(tk.call({"tk", "scaling"})));
  return static_cast<int>(std::lround(pixels * step));
}

tk::Word pad(int before, int after) {
  return tk::Word::list({before, after});
}

std::string chart_icon(tk::Interp& tk) {
  static const std::string base = "klinedesk_chart_icon";
  const int zoom = std::max(1, static_cast<int>(std::lround(scaled(tk, 16) / 16.0)));
  const std::string name = zoom == 1 ? base : base + "_" + std::to_string(zoom);
  try {
    tk.call({"image", "width", name});
    return name;
  } catch (const tk::TclError&) {
    // Not made yet in this interpreter.
  }
  try {
    tk.call({"image", "width", base});
  } catch (const tk::TclError&) {
    tk.call({"image", "create", "photo", base, "-width", 16, "-height", 16});
    // Two axes in grey and a rising zigzag of 2-pixel steps in green.
    tk.call({base, "put", "#8a8a8a", "-to", 1, 1, 2, 15});
    tk.call({base, "put", "#8a8a8a", "-to", 1, 14, 15, 15});
    const int points[][2] = {{3, 11}, {5, 9}, {7, 10}, {9, 8}, {11, 5}, {13, 3}};
    for (auto [x, y] : points) tk.call({base, "put", "#22cc44", "-to", x, y, x + 2, y + 2});
    tk.call({base, "put", "#22cc44", "-to", 4, 10, 5, 11});
    tk.call({base, "put", "#22cc44", "-to", 10, 6, 11, 8});
    tk.call({base, "put", "#22cc44", "-to", 12, 4, 13, 5});
  }
  if (zoom > 1) {
    tk.call({"image", "create", "photo", name, "-width", 16 * zoom, "-height", 16 * zoom});
    tk.call({name, "copy", base, "-zoom", zoom});
  }
  return name;
}

namespace {

// Makes photo `name`, a `size`-pixel indicator on `background` followed by a
// gap of `gap` pixels: a circle (`radio`) or a box, with a mark inside when
// `chosen`.
void draw_indicator(tk::Interp& tk, const std::string& name, int size, int gap, bool radio,
                    bool chosen, const std::string& background) {
  const double centre = (size - 1) / 2.0;
  const double outer = size / 2.0, ring = std::max(1.0, size / 12.0), mark = size / 4.0;
  std::vector<tk::Word> rows;
  for (int y = 0; y < size; ++y) {
    std::vector<tk::Word> row;
    for (int x = 0; x < size + gap; ++x) {
      // Distance from the centre: round for the circle, square for the box.
      const double dx = std::abs(x - centre), dy = std::abs(y - centre);
      const double d = radio ? std::hypot(dx, dy) : std::max(dx, dy);
      const char* colour = background.c_str();
      if (x < size && d <= outer) {
        colour = d > outer - ring ? "#555555" : (chosen && d <= mark ? "#222222" : "#ffffff");
      }
      row.emplace_back(colour);
    }
    rows.push_back(tk::Word::list(row));
  }
  tk.call({"image", "create", "photo", name, "-width", size + gap, "-height", size});
  tk.call({name, "put", tk::Word::list(rows)});
}

}  // namespace

void scale_indicator(tk::Interp& tk, const std::string& button, bool radio) {
  if (display_scale(std::stod(tk.call({"tk", "scaling"}))) <= 1.0) return;
  const std::string background = tk.call({button, "cget", "-bg"});
  const int size = scaled(tk, 13), gap = scaled(tk, 4);
  const std::string stem = std::string("klinedesk_") + (radio ? "radio_" : "check_") +
                           std::to_string(size) + "_" + background.substr(background[0] == '#');
  for (bool chosen : {false, true}) {
    const std::string name = stem + (chosen ? "_on" : "_off");
    try {
      tk.call({"image", "width", name});
    } catch (const tk::TclError&) {
      draw_indicator(tk, name, size, gap, radio, chosen, background);
    }
  }
  tk.call({button,       "configure",    "-image",     stem + "_off",  "-selectimage",
           stem + "_on", "-compound",    "left",       "-indicatoron", 0,
           "-relief",    "flat",         "-offrelief", "flat",         "-overrelief",
           "flat",       "-selectcolor", background,   "-bd",          0});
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
           2,
           "-highlightbackground",
           STYLE.bg_color,
           "-highlightcolor",
           FOCUS_RING_COLOR});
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

}  // namespace kd

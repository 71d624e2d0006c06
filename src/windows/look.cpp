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

int scaled(tk::Interp& tk, int pixels) {
  const double step = scale_step(std::stod(tk.call({"tk", "scaling"})));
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

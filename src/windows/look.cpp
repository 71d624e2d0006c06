#include "windows/look.h"

namespace kd {

tk::Word font(const FontSpec& spec) {
  std::vector<tk::Word> words = {spec.family, spec.size};
  if (spec.bold) words.emplace_back("bold");
  return tk::Word::list(words);
}

tk::Word pad(int before, int after) {
  return tk::Word::list({before, after});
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

void center_window(tk::Interp& tk, const std::string& window) {
  tk.update_idletasks();
  int w = std::stoi(tk.call({"winfo", "width", window}));
  int h = std::stoi(tk.call({"winfo", "height", window}));
  int screen_w = std::stoi(tk.call({"winfo", "screenwidth", window}));
  int screen_h = std::stoi(tk.call({"winfo", "screenheight", window}));
  auto half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };  // rounds down
  int x = half(screen_w) - half(w);
  int y = half(screen_h) - half(h);
  // Built with append: GCC 12 at -O3 falsely warns (-Wrestrict) about
  // operator+ on a one-character literal and a string.
  std::string position = "+";
  position.append(std::to_string(x)).append("+").append(std::to_string(y));
  tk.call({"wm", "geometry", window, position});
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

}  // namespace kd

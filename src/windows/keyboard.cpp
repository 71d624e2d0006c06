#include "windows/keyboard.h"

#include <string>

namespace kd {

void install_keyboard_bindings(tk::Interp& tk) {
  // Tk binds nothing to Return on its buttons: a binding there is ours.
  if (!tk.call({"bind", "Button", "<Return>"}).empty()) return;
  const std::string press = tk.command(".", [&tk](const tk::Args& args) {
    if (args.empty() || !tk.exists(args[0])) return;
    if (tk.call({args[0], "cget", "-state"}) == "disabled") return;
    tk.call({args[0], "invoke"});
  });
  const std::string select_all = tk.command(".", [&tk](const tk::Args& args) {
    if (args.empty() || !tk.exists(args[0])) return;
    tk.call({args[0], "selection", "range", 0, "end"});
    tk.call({args[0], "icursor", "end"});
  });
  // Each binding script holds only our own command name and %-fields; the
  // break keeps the key from the window's own bindings.
  for (const char* cls :
       {"Button", "Checkbutton", "Radiobutton", "TButton", "TCheckbutton", "TRadiobutton"}) {
    for (const char* key : {"<Return>", "<KP_Enter>"}) {
      tk.call({"bind", cls, key, press + " %W; break"});
    }
  }
  for (const char* cls : {"Entry", "TEntry"}) {
    tk.call({"bind", cls, "<Control-a>", select_all + " %W; break"});
    tk.call({"bind", cls, "<Control-A>", select_all + " %W; break"});
  }
}

}  // namespace kd

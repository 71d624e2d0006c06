#include "tk/held_colours.h"

#include <tcl.h>
#include <tk.h>

namespace kd::tk {

void hold_colours(Interp& tk, const std::string& window, const std::vector<std::string>& colours) {
  Tcl_Interp* interp = tk.raw();
  Tk_Window tkwin = Tk_NameToWindow(interp, window.c_str(), Tk_MainWindow(interp));
  if (tkwin == nullptr) throw TclError(Tcl_GetStringResult(interp));
  std::vector<XColor*> held;
  held.reserve(colours.size());
  for (const std::string& name : colours) {
    XColor* colour = Tk_GetColor(interp, tkwin, Tk_GetUid(name.c_str()));
    if (colour == nullptr) {
      for (XColor* c : held) Tk_FreeColor(c);
      throw TclError(Tcl_GetStringResult(interp));
    }
    held.push_back(colour);
  }
  // Tk frees its colours of a display before it closes it: the window goes
  // first.
  tk.on_destroy(window, [held] {
    for (XColor* c : held) Tk_FreeColor(c);
  });
}

}  // namespace kd::tk

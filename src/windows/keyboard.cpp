#include "windows/keyboard.h"

#include <tcl.h>

#include <sstream>

#include "tk/key_repeat.h"

namespace kd {

namespace {

// The keys whose auto-repeat is ignored where they press a button.
constexpr const char* PRESSING_KEYS[] = {"Return", "KP_Enter", "space"};

// The widget classes whose instances the keys press.
constexpr const char* BUTTON_CLASSES[] = {"Button",  "Checkbutton",  "Radiobutton",
                                          "TButton", "TCheckbutton", "TRadiobutton"};

constexpr const char* KEY_REPEAT_DATA = "kd::key_repeat";

// The key state of the interpreter, made with it on first use and deleted
// with it.
tk::KeyRepeat& key_repeat(tk::Interp& tk) {
  void* data = Tcl_GetAssocData(tk.raw(), KEY_REPEAT_DATA, nullptr);
  if (data == nullptr) {
    data = new tk::KeyRepeat;
    Tcl_SetAssocData(
        tk.raw(), KEY_REPEAT_DATA,
        [](ClientData state, Tcl_Interp*) { delete static_cast<tk::KeyRepeat*>(state); }, data);
  }
  return *static_cast<tk::KeyRepeat*>(data);
}

unsigned long event_time(const std::string& time) {
  try {
    return std::stoul(time);
  } catch (const std::exception&) {
    return 0;
  }
}

// The procedure that Tk's class binding `script` ("tk::ButtonInvoke %W")
// calls with the widget, or "" when the binding is anything else.
std::string invoked_procedure(const std::string& script) {
  std::istringstream words(script);
  std::string procedure, widget, more;
  if (!(words >> procedure >> widget) || widget != "%W" || (words >> more)) return "";
  return procedure;
}

}  // namespace

bool new_key_press(tk::Interp& tk, const std::string& key, const std::string& time) {
  return key_repeat(tk).pressed(key, event_time(time));
}

void install_keyboard_bindings(tk::Interp& tk) {
  // Tk binds nothing to Return on its buttons: a binding there is ours.
  if (!tk.call({"bind", "Button", "<Return>"}).empty()) return;
  const std::string press = tk.command(".", [&tk](const tk::Args& args) {
    if (args.size() < 3 || !tk.exists(args[0])) return;
    if (!new_key_press(tk, args[1], args[2])) return;
    if (tk.call({args[0], "cget", "-state"}) == "disabled") return;
    tk.call({args[0], "invoke"});
  });
  // Space keeps what Tk does with it (a button shows itself pressed before
  // it acts), only once per press.
  const std::string space = tk.command(".", [&tk](const tk::Args& args) {
    if (args.size() < 4 || !tk.exists(args[1])) return;
    if (new_key_press(tk, args[2], args[3])) tk.call({args[0], args[1]});
  });
  const std::string select_all = tk.command(".", [&tk](const tk::Args& args) {
    if (args.empty() || !tk.exists(args[0])) return;
    tk.call({args[0], "selection", "range", 0, "end"});
    tk.call({args[0], "icursor", "end"});
  });
  // Each binding script holds only our own command names, %-fields and the
  // name of Tk's own procedure; the break keeps the key from the window's
  // own bindings.
  for (const char* cls : BUTTON_CLASSES) {
    for (const char* key : {"<Return>", "<KP_Enter>"}) {
      tk.call({"bind", cls, key, press + " %W" + KEY_PRESS_FIELDS + "; break"});
    }
    const std::string procedure = invoked_procedure(tk.call({"bind", cls, "<Key-space>"}));
    if (!procedure.empty()) {
      tk.call({"bind", cls, "<Key-space>", space + " " + procedure + " %W" + KEY_PRESS_FIELDS});
    }
  }
  for (const char* cls : {"Entry", "TEntry"}) {
    tk.call({"bind", cls, "<Control-a>", select_all + " %W; break"});
    tk.call({"bind", cls, "<Control-A>", select_all + " %W; break"});
  }
  // Releases are followed wherever the focus is. A key released while the
  // focus was in another program never reaches this one: once the program
  // has lost the focus, every key counts as released.
  const std::string release = tk.command(".", [&tk](const tk::Args& args) {
    if (args.size() >= 2) key_repeat(tk).released(args[0], event_time(args[1]));
  });
  for (const char* key : PRESSING_KEYS) {
    tk.call(
        {"bind", "all", std::string("<KeyRelease-") + key + ">", "+" + release + KEY_PRESS_FIELDS});
  }
  const std::string check_focus = tk.command(".", [&tk](const tk::Args&) {
    if (tk.call({"focus"}).empty()) key_repeat(tk).forget_held();
  });
  const std::string focus_out = tk.command(".", [&tk, check_focus](const tk::Args&) {
    tk.call({"after", "idle", check_focus});
  });
  tk.call({"bind", "all", "<FocusOut>", "+" + focus_out});
}

}  // namespace kd

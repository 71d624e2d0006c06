#include "tk/desktop.h"

#include <X11/Xatom.h>
#include <fontconfig/fontconfig.h>
#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

namespace kd::tk {

std::vector<std::string> font_families(Interp& tk) {
  std::vector<std::string> families;
  Tcl_Obj* list = Tcl_NewStringObj("", 0);
  Tcl_IncrRefCount(list);
  std::string text = tk.call({"font", "families"});
  Tcl_SetStringObj(list, text.data(), static_cast<int>(text.size()));
  int count = 0;
  Tcl_Obj** items = nullptr;
  // Parsing the reply as a Tcl list keeps family names with spaces whole. The items belong to the
  // list, so their strings are copied before its reference is dropped.
  if (Tcl_ListObjGetElements(tk.raw(), list, &count, &items) == TCL_OK) {
    for (int i = 0; i < count; ++i) families.emplace_back(Tcl_GetString(items[i]));
  }
  Tcl_DecrRefCount(list);
  return families;
}

bool installed_font_covers(const std::string& code) {
  const std::string language = code == "zh" ? "zh-cn" : code;
  FcPattern* pattern = FcPatternCreate();
  FcLangSet* languages = FcLangSetCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  bool covered = true;
  if (pattern != nullptr && languages != nullptr && objects != nullptr &&
      FcLangSetAdd(languages, reinterpret_cast<const FcChar8*>(language.c_str())) &&
      FcPatternAddLangSet(pattern, FC_LANG, languages)) {
    if (FcFontSet* fonts = FcFontList(nullptr, pattern, objects)) {
      covered = fonts->nfont > 0;
      FcFontSetDestroy(fonts);
    }
  }
  if (objects != nullptr) FcObjectSetDestroy(objects);
  if (languages != nullptr) FcLangSetDestroy(languages);
  if (pattern != nullptr) FcPatternDestroy(pattern);
  return covered;
}

std::vector<int> measure_texts(Interp& tk, const std::string& family, int size,
                               const std::vector<std::string>& texts) {
  const Word description = Word::list({family, size});
  Tk_Font font = Tk_AllocFontFromObj(tk.raw(), Tk_MainWindow(tk.raw()), description.obj());
  if (font == nullptr) throw TclError(Tcl_GetStringResult(tk.raw()));
  std::vector<int> widths;
  for (const std::string& text : texts) {
    widths.push_back(Tk_TextWidth(font, text.data(), static_cast<int>(text.size())));
  }
  Tk_FreeFont(font);
  return widths;
}

namespace {

// The fonts kept loaded in one interpreter, by description.
struct HeldFonts {
  std::map<std::string, Tk_Font> fonts;
};

void forget_held_fonts(ClientData held, Tcl_Interp*) {
  delete static_cast<HeldFonts*>(held);
}

}  // namespace

void keep_fonts_loaded(Interp& tk, const std::vector<Word>& fonts) {
  static const char* const KEY = "kd_held_fonts";
  if (Tk_GetNumMainWindows() == 0) return;
  auto* held = static_cast<HeldFonts*>(Tcl_GetAssocData(tk.raw(), KEY, nullptr));
  if (held == nullptr) {
    held = new HeldFonts;
    Tcl_SetAssocData(tk.raw(), KEY, forget_held_fonts, held);
    // Tk's fonts go with its root window: they are let go of just before.
    tk.on_destroy(".", [held] {
      for (auto& [name, font] : held->fonts) Tk_FreeFont(font);
      held->fonts.clear();
    });
  }
  std::vector<Word> wanted = {"TkDefaultFont", "TkTextFont", "TkMenuFont"};
  wanted.insert(wanted.end(), fonts.begin(), fonts.end());
  Tk_Window root = Tk_MainWindow(tk.raw());
  for (const Word& font : wanted) {
    std::string name = Tcl_GetString(font.obj());
    if (held->fonts.count(name) != 0) continue;
    Tk_Font loaded = Tk_AllocFontFromObj(tk.raw(), root, font.obj());
    if (loaded == nullptr) throw TclError(Tcl_GetStringResult(tk.raw()));
    held->fonts.emplace(std::move(name), loaded);
  }
}

std::pair<int, int> outer_position(Interp& tk, const std::string& window) {
  Tk_Window tkwin = Tk_NameToWindow(tk.raw(), window.c_str(), Tk_MainWindow(tk.raw()));
  if (tkwin == nullptr) throw TclError(Tcl_GetStringResult(tk.raw()));
  // The outermost window that holds this top-level: the window manager's
  // frame once it has reparented the window, else Tk's own wrapper.
  std::string frame_id = tk.call({"wm", "frame", window});
  // Base 0 accepts the hexadecimal form Tk reports, such as 0x1c00007; text that is no number
  // gives 0, which is rejected below.
  Window frame = static_cast<Window>(std::strtoul(frame_id.c_str(), nullptr, 0));
  Display* display = Tk_Display(tkwin);
  Window root = RootWindow(display, Tk_ScreenNumber(tkwin));
  Window ignored_root = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (frame == 0 ||
      !XGetGeometry(display, frame, &ignored_root, &x, &y, &width, &height, &border, &depth)) {
    throw TclError("cannot read the frame of " + window);
  }
  Window child = 0;
  int root_x = 0, root_y = 0;
  // The x and y from XGetGeometry are relative to the frame's parent, so the frame's origin is
  // translated to root coordinates instead. If that gives (102, 52) and the border is 2, the
  // result is (100, 50).
  if (!XTranslateCoordinates(display, frame, root, 0, 0, &root_x, &root_y, &child)) {
    throw TclError("cannot place the frame of " + window);
  }
  // (0, 0) lies inside the frame's X border; the outer edge is that far out.
  return {root_x - static_cast<int>(border), root_y - static_cast<int>(border)};
}

namespace {

// The CARDINAL values of `property` on X window `id`; empty when it has none.
std::vector<long> cardinals(Display* display, Window id, const char* property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  std::vector<long> values;
  if (XGetWindowProperty(display, id, XInternAtom(display, property, False), 0, 64, False,
                         XA_CARDINAL, &type, &format, &count, &left, &data) == Success &&
      data != nullptr) {
    // Xlib hands 32-bit items over as longs.
    if (type == XA_CARDINAL && format == 32) {
      const long* items = reinterpret_cast<const long*>(data);
      values.assign(items, items + count);
    }
    XFree(data);
  }
  return values;
}

Tk_Window tk_window(Interp& tk, const std::string& window) {
  Tk_Window tkwin = Tk_NameToWindow(tk.raw(), window.c_str(), Tk_MainWindow(tk.raw()));
  if (tkwin == nullptr) throw TclError(Tcl_GetStringResult(tk.raw()));
  return tkwin;
}

// The frame the window manager last gave a window of this program.
std::optional<FrameExtents> LAST_FRAME;

}  // namespace

ScreenArea work_area(Interp& tk, const std::string& window) {
  Tk_Window tkwin = tk_window(tk, window);
  Display* display = Tk_Display(tkwin);
  const int screen = Tk_ScreenNumber(tkwin);
  const ScreenArea whole{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  Window root = RootWindow(display, screen);
  std::vector<long> areas = cardinals(display, root, "_NET_WORKAREA");
  std::vector<long> current = cardinals(display, root, "_NET_CURRENT_DESKTOP");
  std::size_t desktop = current.empty() ? 0 : static_cast<std::size_t>(current[0]);
  if (areas.size() < 4 * (desktop + 1)) desktop = 0;
  if (areas.size() < 4) return whole;
  ScreenArea area{static_cast<int>(areas[4 * desktop]), static_cast<int>(areas[4 * desktop + 1]),
                  static_cast<int>(areas[4 * desktop + 2]),
                  static_cast<int>(areas[4 * desktop + 3])};
  // A work area that is empty or reaches beyond the screen is not believed.
  if (area.width <= 0 || area.height <= 0 || area.x < 0 || area.y < 0 ||
      area.x + area.width > whole.width || area.y + area.height > whole.height) {
    return whole;
  }
  return area;
}

FrameExtents frame_extents(Interp& tk, const std::string& window) {
  Tk_Window tkwin = tk_window(tk, window);
  Display* display = Tk_Display(tkwin);
  // The window manager sets the property on the window it manages: Tk's
  // wrapper, the parent of the top-level's own X window.
  Window wrapper = 0;
  if (Tk_WindowId(tkwin) != 0) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, Tk_WindowId(tkwin), &root, &parent, &children, &count)) {
      if (children != nullptr) XFree(children);
      wrapper = parent;
    }
  }
  if (wrapper != 0) {
    std::vector<long> sides = cardinals(display, wrapper, "_NET_FRAME_EXTENTS");
    if (sides.size() == 4) {
      LAST_FRAME = FrameExtents{static_cast<int>(sides[0]), static_cast<int>(sides[1]),
                                static_cast<int>(sides[2]), static_cast<int>(sides[3])};
      return *LAST_FRAME;
    }
  }
  // Frames differ between windows (a window that cannot be resized has no
  // handle at its bottom): the guess is the larger of a common frame and the
  // last one seen, side by side.
  FrameExtents guess{4, 4, 32, 6};
  if (LAST_FRAME) {
    guess = {std::max(guess.left, LAST_FRAME->left), std::max(guess.right, LAST_FRAME->right),
             std::max(guess.top, LAST_FRAME->top), std::max(guess.bottom, LAST_FRAME->bottom)};
  }
  return guess;
}

}  // namespace kd::tk

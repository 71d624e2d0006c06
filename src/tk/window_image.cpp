/*
 * Reads a mapped Tk window's pixels back from the X server and turns them into PNG bytes.
 * XGetImage fetches the raw pixels, Channel unpacks each into RGBA bytes, and a temporary Tk photo
 * encodes them. The position checks come first because XGetImage fails on a window that is partly
 * off the screen. X errors arrive through a flag that note_error sets, not as return codes.
 */
#include "tk/window_image.h"

#include <X11/Xutil.h>
#include <tcl.h>
#include <tk.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kd::tk {

namespace {

// The position of the lowest set bit of `mask` and its width in bits.
struct Channel {
  int shift = 0;
  int bits = 0;
  explicit Channel(unsigned long mask) {
    // An empty mask has no set bit, so the first loop would never end. A mask of 0xF800 gives
    // shift 11 and bits 5.
    if (mask == 0) return;
    while ((mask & 1) == 0) {
      mask >>= 1;
      ++shift;
    }
    while ((mask & 1) != 0) {
      mask >>= 1;
      ++bits;
    }
  }
  // The channel of `pixel` scaled to eight bits.
  unsigned char of(unsigned long pixel) const {
    if (bits == 0) return 0;
    const unsigned long value = (pixel >> shift) & ((1ul << bits) - 1);
    // Wider channels drop their low bits; narrower ones are stretched so that full stays full:
    // with 5 bits, 31 becomes 255 and 16 becomes 131.
    return static_cast<unsigned char>(bits >= 8 ? value >> (bits - 8)
                                                : value * 255 / ((1ul << bits) - 1));
  }
};

int note_error(ClientData failed, XErrorEvent*) {
  *static_cast<bool*>(failed) = true;
  // Zero tells Tk the error is dealt with; otherwise it could reach Xlib's default handler, which
  // ends the process.
  return 0;
}

struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

}  // namespace

std::string window_png(Interp& tk, const std::string& window) {
  Tcl_Interp* interp = tk.raw();
  Tk_Window tkwin = Tk_NameToWindow(interp, window.c_str(), Tk_MainWindow(interp));
  if (tkwin == nullptr) throw TclError(Tcl_GetStringResult(interp));
  if (!Tk_IsMapped(tkwin)) throw WindowNotShown("the window " + window + " is not mapped");
  const int width = Tk_Width(tkwin), height = Tk_Height(tkwin);
  int x = 0, y = 0;
  Tk_GetRootCoords(tkwin, &x, &y);
  Screen* screen = Tk_Screen(tkwin);
  if (x < 0 || y < 0 || x + width > WidthOfScreen(screen) || y + height > HeightOfScreen(screen)) {
    throw WindowNotShown("the window " + window + " is not wholly on the screen");
  }
  Display* display = Tk_Display(tkwin);
  bool failed = false;
  // The three -1 values match any error, request and minor code.
  Tk_ErrorHandler handler = Tk_CreateErrorHandler(display, -1, -1, -1, note_error, &failed);
  std::unique_ptr<XImage, ImageDeleter> image(
      XGetImage(display, Tk_WindowId(tkwin), 0, 0, static_cast<unsigned>(width),
                static_cast<unsigned>(height), AllPlanes, ZPixmap));
  // Waits until the server has answered everything, so that `failed` is final before it is read.
  XSync(display, False);
  Tk_DeleteErrorHandler(handler);
  if (!image || failed) throw TclError("the X server did not give the pixels of " + window);

  const Channel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
  // The cast comes first so that the product is computed in size_t, not int.
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
  unsigned char* out = pixels.data();
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const unsigned long pixel = XGetPixel(image.get(), column, row);
      *out++ = red.of(pixel);
      *out++ = green.of(pixel);
      *out++ = blue.of(pixel);
      *out++ = 255;
    }
  }
  image.reset();

  const std::string photo =
      tk.call({"image", "create", "photo", "-width", width, "-height", height});
  // Deleted whatever happens below.
  struct PhotoGone {
    Interp& tk;
    const std::string& name;
    ~PhotoGone() {
      // An exception leaving a destructor during unwinding would end the program.
      try {
        tk.call({"image", "delete", name});
      } catch (...) {
      }
    }
  } gone{tk, photo};
  Tk_PhotoHandle handle = Tk_FindPhoto(interp, photo.c_str());
  if (handle == nullptr) throw TclError("no photo image " + photo);
  Tk_PhotoImageBlock block{};
  block.pixelPtr = pixels.data();
  block.width = width;
  block.height = height;
  block.pitch = width * 4;
  block.pixelSize = 4;
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  block.offset[3] = 3;
  if (Tk_PhotoPutBlock(interp, handle, &block, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET) !=
      TCL_OK) {
    throw TclError(Tcl_GetStringResult(interp));
  }
  // The PNG comes back as a byte array, which a text would not keep.
  const Word words[] = {photo, "data", "-format", "png"};
  Tcl_Obj* objv[4];
  for (int i = 0; i < 4; ++i) objv[i] = words[i].obj();
  if (Tcl_EvalObjv(interp, 4, objv, 0) != TCL_OK) throw TclError(Tcl_GetStringResult(interp));
  int size = 0;
  const unsigned char* bytes = Tcl_GetByteArrayFromObj(Tcl_GetObjResult(interp), &size);
  // Copied while the interpreter's result still owns the bytes: the reset below, and the photo's
  // deletion on return, replace that result.
  std::string png(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
  Tcl_ResetResult(interp);
  return png;
}

}  // namespace kd::tk

// The position store: the last position of each kind of window, kept in a
// small JSON file beside "config.json".
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kd {

// Window keys under which positions are stored.
inline constexpr const char* MAIN_WINDOW_KEY = "main_window";
inline constexpr const char* CONFIG_WINDOW_KEY = "config_window";
inline constexpr const char* PROGRESS_WINDOW_KEY = "progress_window";
inline constexpr const char* RESULT_WINDOW_KEY = "result_window";

// The position file maps a window key to a position text such as "412+118"
// or "-8+0" (what follows the first "+" of the window's geometry). The whole
// map is kept, entries for windows not opened since the start included, and
// rewritten on every recorded position. Used on the GUI thread only.
class WindowPositionManager {
 public:
  // Keeps `path` and reads it with load_positions().
  explicit WindowPositionManager(std::string path);

  // Takes the file's object as the map. A missing, unreadable or malformed
  // file, or one that holds no JSON object, leaves the map empty.
  void load_positions();

  // The position stored under `key`, when it is a text.
  std::optional<std::string> get_position(const std::string& key) const;

  // Records the part of `geometry` after its first "+" under `key` and writes
  // the file at once. A geometry without "+" records nothing. A file that
  // cannot be written is left as it was; the failure is not raised.
  void save_position(const std::string& key, const std::string& geometry);

  // Writes the whole map to the file, replacing it atomically. Throws
  // std::runtime_error when it cannot be written.
  void save_positions() const;

  const std::string& path() const { return path_; }
  const nlohmann::ordered_json& positions() const { return positions_; }

 private:
  std::string path_;
  nlohmann::ordered_json positions_ = nlohmann::ordered_json::object();
};

// A window's place: the root coordinates of its outer top-left corner.
struct ScreenPoint {
  int x;
  int y;
};

// The point a position text names: "412+118", "-8+0", "100+-5" (x, "+", y,
// each with an optional sign). Anything else gives nothing.
std::optional<ScreenPoint> parse_position(std::string_view text);

// The position text of `point`, in the form parse_position() reads.
std::string format_position(ScreenPoint point);

// True when a window `width` pixels wide whose outer corner is at `corner`
// keeps enough of its title bar on a screen of `screen_width` by
// `screen_height` to be taken and moved: at least TITLE_BAR_GRIP pixels of
// its width across, and its top edge no higher than the screen's top (less
// half a grip) and no lower than a grip above its bottom.
bool title_bar_on_screen(ScreenPoint corner, int width, int screen_width, int screen_height);
inline constexpr int TITLE_BAR_GRIP = 40;

// A rectangle of the screen in root coordinates, such as the work area: the
// part of the screen that the window manager leaves to windows (without its
// panels and docks).
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// How far the window manager's frame reaches beyond a window on each side:
// the title bar is on top.
struct FrameExtents {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

// The size of a window's own content, without its frame.
struct WindowSize {
  int width = 0;
  int height = 0;
};

// The size that a window wanting `wanted` gets in `area` with `frame`
// around it: `wanted` where the framed window fits, else as much as fits
// (at least one pixel each way), so that nothing of the window lies beyond
// the area.
WindowSize fit_in_area(WindowSize wanted, FrameExtents frame, ScreenArea area);

// The outer corner nearest to `corner` at which a window of `size` with
// `frame` around it lies wholly inside `area`. A framed window larger than
// the area goes to the area's left or top edge, so that its title bar and
// the start of its content stay on the screen.
ScreenPoint keep_in_area(ScreenPoint corner, WindowSize size, FrameExtents frame, ScreenArea area);

// The outer corner of a window of `size` opened after one of its kind whose
// outer corner is `last`: `step` pixels further right and down. Along an
// axis where that would take the framed window beyond `area`, it starts
// again at the area's edge; then it is kept inside (keep_in_area()).
ScreenPoint cascade_from(ScreenPoint last, int step, WindowSize size, FrameExtents frame,
                         ScreenArea area);

// The outer corner that puts a window of `size` in the middle of `area` (x =
// area.x + area.width div 2 - width div 2, and so for y, rounding down), then
// moved by keep_in_area() where its frame would leave the area.
ScreenPoint centre_in_area(WindowSize size, FrameExtents frame, ScreenArea area);

// How much larger than on an ordinary screen (96 dots per inch, 4/3 pixels
// per point) the windows' sizes in pixels are drawn on a screen with
// `pixels_per_point` (Tk's scaling): the ratio itself, as the fonts grow
// with it, so that texts keep their room at every density. Below an eighth
// more than ordinary it is 1: a screen of 100 dots per inch (what many X
// servers report for an ordinary one) keeps its sizes, and its fonts fit
// them. One of 120 dots per inch draws them 1.25 times as large, one of 144
// (143.86 where the server rounds the screen's millimetres) 1.5 times, one
// of 192 twice.
double display_scale(double pixels_per_point);

// The position map that the bytes of a position file hold: the file's
// object, or an empty object when the bytes are not JSON, are nested deeper
// than MAX_FILE_NESTING (config_file.h) or hold no object.
nlohmann::ordered_json parse_positions(std::string_view bytes);

// The position file's bytes for `positions`: one line, members separated by
// ", ", name and value by ": ", every character outside ASCII as a \u escape,
// no final line break.
std::string format_positions(const nlohmann::ordered_json& positions);

}  // namespace kd

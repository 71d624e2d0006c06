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

// The position map that the bytes of a position file hold: the file's
// object, or an empty object when the bytes are not JSON, are nested deeper
// than MAX_FILE_NESTING (config_file.h) or hold no object.
nlohmann::ordered_json parse_positions(std::string_view bytes);

// The position file's bytes for `positions`: one line, members separated by
// ", ", name and value by ": ", every character outside ASCII as a \u escape,
// no final line break.
std::string format_positions(const nlohmann::ordered_json& positions);

}  // namespace kd

/*
 * Keeps window positions in a JSON file and does the geometry that places windows on a screen. A
 * manager reads the whole file into an ordered object when built, answers lookups from that
 * object, and rewrites the whole file when a position is recorded. Bytes come in through
 * parse_positions and go out through format_positions. The geometry functions share no state;
 * cascade_from and centre_in_area both finish in keep_in_area, which has the last word on the
 * corner.
 */
#include "shell/positions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "shell/config_file.h"
#include "shell/files.h"

namespace kd {

namespace {

// Appends `text` as a JSON string with every non-ASCII character escaped
// (UTF-16 surrogate pairs beyond the first plane).
void append_ascii_string(std::string& out, const std::string& text) {
  auto escape = [&](unsigned code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
    out += buffer;
  };
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20) {
            escape(c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    unsigned code = c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += 1 + extra;
    if (code >= 0x10000) {
      code -= 0x10000;
      escape(0xD800 + (code >> 10));
      escape(0xDC00 + (code & 0x3FF));
    } else {
      escape(code);
    }
  }
  out += '"';
}

// Recurses once per nesting level; a map from parse_positions is at most MAX_FILE_NESTING deep,
// which bounds the stack used here.
void append_value(std::string& out, const nlohmann::ordered_json& value) {
  if (value.is_string()) {
    append_ascii_string(out, value.get_ref<const std::string&>());
  } else if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ", ";
      first = false;
      append_ascii_string(out, key);
      out += ": ";
      append_value(out, member);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ", ";
      first = false;
      append_value(out, item);
    }
    out += ']';
  } else {
    // Numbers, booleans and null end up here; their text is plain ASCII, so the library can write
    // them.
    out += value.dump();
  }
}

}  // namespace

std::string format_positions(const nlohmann::ordered_json& positions) {
  std::string out;
  append_value(out, positions);
  return out;
}

std::optional<ScreenPoint> parse_position(std::string_view text) {
  auto number = [](std::string_view part) -> std::optional<int> {
    std::size_t start = (!part.empty() && (part[0] == '-' || part[0] == '+')) ? 1 : 0;
    // At most six digits keep the value well within int. An empty part or a lone sign is refused,
    // so part[0] exists at the return below.
    if (part.size() == start || part.size() - start > 6) return std::nullopt;
    int value = 0;
    for (std::size_t i = start; i < part.size(); ++i) {
      if (part[i] < '0' || part[i] > '9') return std::nullopt;
      value = value * 10 + (part[i] - '0');
    }
    return part[0] == '-' ? -value : value;
  };
  // The separator is the first "+" after x's own sign.
  std::size_t plus = text.find('+', 1);
  if (text.empty() || plus == std::string_view::npos) return std::nullopt;
  auto x = number(text.substr(0, plus));
  auto y = number(text.substr(plus + 1));
  if (!x || !y) return std::nullopt;
  return ScreenPoint{*x, *y};
}

std::string format_position(ScreenPoint point) {
  return std::to_string(point.x) + "+" + std::to_string(point.y);
}

bool title_bar_on_screen(ScreenPoint corner, int width, int screen_width, int screen_height) {
  // A window 300 wide on a screen of 1920 passes with corner.x from -260 to 1880.
  bool across = corner.x + width >= TITLE_BAR_GRIP && corner.x <= screen_width - TITLE_BAR_GRIP;
  bool down = corner.y >= -TITLE_BAR_GRIP / 2 && corner.y <= screen_height - TITLE_BAR_GRIP;
  return across && down;
}

WindowSize fit_in_area(WindowSize wanted, FrameExtents frame, ScreenArea area) {
  const int room_w = area.width - frame.left - frame.right;
  const int room_h = area.height - frame.top - frame.bottom;
  return {std::max(1, std::min(wanted.width, room_w)),
          std::max(1, std::min(wanted.height, room_h))};
}

ScreenPoint keep_in_area(ScreenPoint corner, WindowSize size, FrameExtents frame, ScreenArea area) {
  // Along one axis: the lowest start that keeps the far edge inside, but
  // never before the area's own start.
  auto keep = [](int at, int outer, int start, int length) {
    // The outer max wins when the window is too large: with start 0, length 1920 and at 1800, an
    // outer size of 300 gives 1620, while 2000 gives -80 and then 0.
    return std::max(start, std::min(at, start + length - outer));
  };
  return {keep(corner.x, size.width + frame.left + frame.right, area.x, area.width),
          keep(corner.y, size.height + frame.top + frame.bottom, area.y, area.height)};
}

ScreenPoint cascade_from(ScreenPoint last, int step, WindowSize size, FrameExtents frame,
                         ScreenArea area) {
  ScreenPoint next{last.x + step, last.y + step};
  // Each axis restarts alone, so a cascade that reaches the bottom goes back to the top while
  // still moving right.
  if (next.x + frame.left + size.width + frame.right > area.x + area.width) next.x = area.x;
  if (next.y + frame.top + size.height + frame.bottom > area.y + area.height) next.y = area.y;
  return keep_in_area(next, size, frame, area);
}

double display_scale(double pixels_per_point) {
  const double ratio = pixels_per_point / (96.0 / 72.0);
  return ratio < 1.125 ? 1.0 : ratio;
}

ScreenPoint centre_in_area(WindowSize size, FrameExtents frame, ScreenArea area) {
  // Integer division truncates toward zero, so negative values are rounded down by hand: -3 gives
  // -2, not -1.
  auto half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
  ScreenPoint middle{area.x + half(area.width) - half(size.width),
                     area.y + half(area.height) - half(size.height)};
  return keep_in_area(middle, size, frame, area);
}

WindowPositionManager::WindowPositionManager(std::string path) : path_(std::move(path)) {
  load_positions();
}

nlohmann::ordered_json parse_positions(std::string_view bytes) {
  if (nested_deeper_than(bytes, MAX_FILE_NESTING)) return nlohmann::ordered_json::object();
  // With exceptions off, malformed text comes back as a discarded value instead of a throw.
  auto parsed = nlohmann::ordered_json::parse(bytes, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) return parsed;
  return nlohmann::ordered_json::object();
}

void WindowPositionManager::load_positions() {
  // Cleared before the read, so a failed reload leaves an empty map, not the former entries.
  positions_ = nlohmann::ordered_json::object();
  try {
    positions_ = parse_positions(read_file(path_));
  } catch (const FileError&) {
    // An unreadable position file counts as empty.
  }
}

std::optional<std::string> WindowPositionManager::get_position(const std::string& key) const {
  auto it = positions_.find(key);
  if (it == positions_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void WindowPositionManager::save_position(const std::string& key, const std::string& geometry) {
  // From "800x600+-8+0" this keeps "-8+0", which parse_position can read back.
  auto plus = geometry.find('+');
  if (plus == std::string::npos) return;
  positions_[key] = geometry.substr(plus + 1);
  try {
    save_positions();
  } catch (const std::exception&) {
    // The window closes all the same; the position is kept in memory and
    // written with the next one that can be.
  }
}

void WindowPositionManager::save_positions() const {
  write_file_atomically(path_, format_positions(positions_), 0666);
}

}  // namespace kd

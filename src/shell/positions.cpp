#include "shell/positions.h"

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
    out += value.dump();
  }
}

}  // namespace

std::string format_positions(const nlohmann::ordered_json& positions) {
  std::string out;
  append_value(out, positions);
  return out;
}

WindowPositionManager::WindowPositionManager(std::string path) : path_(std::move(path)) {
  load_positions();
}

nlohmann::ordered_json parse_positions(std::string_view bytes) {
  if (nested_deeper_than(bytes, MAX_FILE_NESTING)) return nlohmann::ordered_json::object();
  auto parsed = nlohmann::ordered_json::parse(bytes, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) return parsed;
  return nlohmann::ordered_json::object();
}

void WindowPositionManager::load_positions() {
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

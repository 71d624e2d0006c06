// Fuzzes the position file: reading its bytes, and writing the map it gave,
// which must read back as the same map and be written again byte for byte.
// The input is also used as a raw position text, as arbitrary bytes, to
// check that writing never reads past a text and always gives ASCII JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "shell/positions.h"

namespace {

bool is_ascii_line(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || byte == '\n' || byte == '\r') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const nlohmann::ordered_json positions = kd::parse_positions(bytes);
  FUZZ_CHECK(positions.is_object(), "the map is always an object");

  const std::string written = kd::format_positions(positions);
  FUZZ_CHECK(is_ascii_line(written), "the file is one line of ASCII");
  const nlohmann::ordered_json again = kd::parse_positions(written);
  FUZZ_CHECK(again == positions, "the written file reads back as the same map");
  FUZZ_CHECK(kd::format_positions(again) == written, "writing it again gives the same bytes");

  nlohmann::ordered_json raw = nlohmann::ordered_json::object();
  raw[kd::MAIN_WINDOW_KEY] = std::string(bytes);
  const std::string raw_written = kd::format_positions(raw);
  FUZZ_CHECK(is_ascii_line(raw_written), "any text is written as ASCII");
  FUZZ_CHECK(raw_written.starts_with("{\"main_window\": \"") && raw_written.ends_with("\"}"),
             "the one member is written whole");
  return 0;
}

// Fuzzes the server-sent-events decoder: the events of a body must not
// depend on how it is cut into pieces (whole, at the fuzzer's places, byte
// by byte), and no event's fields may hold what the format cannot carry.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "net/event_stream.h"
#include "stream_input.h"

namespace {

bool same_events(const std::vector<kd::ServerEvent>& a, const std::vector<kd::ServerEvent>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].type != b[i].type || a[i].data != b[i].data || a[i].id != b[i].id) return false;
  }
  return true;
}

std::vector<kd::ServerEvent> decode(const std::vector<std::string_view>& pieces) {
  std::vector<kd::ServerEvent> events;
  kd::EventStreamDecoder decoder(
      [&events](const kd::ServerEvent& event) { events.push_back(event); });
  for (const std::string_view piece : pieces) decoder.feed(piece);
  decoder.finish();
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kd::fuzz::StreamInput input = kd::fuzz::read_stream_input(data, size);

  const std::vector<kd::ServerEvent> whole = decode({input.body});
  FUZZ_CHECK(same_events(decode(input.pieces), whole), "cutting the body changed its events");
  FUZZ_CHECK(same_events(decode(kd::fuzz::bytewise(input.body)), whole),
             "feeding the body byte by byte changed its events");

  for (const kd::ServerEvent& event : whole) {
    FUZZ_CHECK(event.type.find_first_of("\r\n") == std::string_view::npos, "a type is one line");
    FUZZ_CHECK(event.id.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos,
               "an id is one line without NUL");
    FUZZ_CHECK(event.data.find('\r') == std::string_view::npos, "data lines are joined by LF");
  }
  return 0;
}

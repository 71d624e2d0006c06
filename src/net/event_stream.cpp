#include "net/event_stream.h"

namespace kd {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

}  // namespace

void EventStreamDecoder::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    if (after_cr_ && chunk.front() == '\n') chunk.remove_prefix(1);  // the LF of a CRLF
    after_cr_ = false;
    const std::size_t end = chunk.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      line_.append(chunk);
      return;
    }
    line_.append(chunk.substr(0, end));
    after_cr_ = chunk[end] == '\r';
    chunk.remove_prefix(end + 1);
    // The line may hand on an event that throws; take it out of line_ first
    // so that the decoder stays consistent.
    const std::string line = std::move(line_);
    line_.clear();
    take_line(line);
  }
}

void EventStreamDecoder::finish() {
  if (!line_.empty()) {
    const std::string line = std::move(line_);
    line_.clear();
    take_line(line);
  }
  after_cr_ = false;
  dispatch();
}

void EventStreamDecoder::take_line(std::string_view line) {
  if (first_line_) {
    first_line_ = false;
    if (line.starts_with(BYTE_ORDER_MARK)) line.remove_prefix(BYTE_ORDER_MARK.size());
  }
  if (line.empty()) {
    dispatch();
    return;
  }
  if (line.front() == ':') return;  // a comment, such as a keep-alive
  std::string_view field = line;
  std::string_view value;
  if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  if (field == "data" || field == "error") {
    if (has_data_) event_.data += '\n';
    event_.data.append(value);
    has_data_ = true;
    if (field == "error") event_.type = "error";
  } else if (field == "event") {
    event_.type = value;
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) event_.id = value;
  }
  // "retry" and fields of no meaning are ignored.
}

void EventStreamDecoder::dispatch() {
  const bool has_data = has_data_;
  has_data_ = false;
  ServerEvent event{std::exchange(event_.type, {}), std::exchange(event_.data, {}), event_.id};
  if (has_data) on_event_(event);
}

}  // namespace kd

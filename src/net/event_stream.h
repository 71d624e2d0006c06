// The server-sent-events decoder: turns the pieces of a streamed body, cut
// anywhere, into events.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace kd {

// One event of a server-sent-events stream.
struct ServerEvent {
  std::string type;  // the "event:" field; "" when the event has none
  std::string data;  // the "data:" lines, joined with "\n"
  std::string id;    // the last "id:" field seen so far in the stream
};

// An incremental decoder of a server-sent-events stream. The body may be fed
// in pieces cut anywhere, even inside a line end. Lines end in LF, CRLF or a
// lone CR; lines starting with ":" are comments; a field's value is what
// follows its first ":", less one space if there is one; a line without ":"
// is a field with an empty value. A blank line ends an event; an event
// without any "data:" line is dropped. Besides the standard fields, the
// non-standard "error:" line of some services counts as a "data:" line that
// also makes the event's type "error". "retry:" is read and ignored: a
// POST cannot be resumed, so there is never a reconnection to time.
class EventStreamDecoder {
 public:
  using EventSink = std::function<void(const ServerEvent&)>;

  explicit EventStreamDecoder(EventSink on_event) : on_event_(std::move(on_event)) {}

  // Decodes `chunk`, handing every event it completes to the sink.
  void feed(std::string_view chunk);
  // Ends the input: a last line without its line end and a last event
  // without its blank line are handled as if they had them.
  void finish();

  // The bytes held for the line and the event not yet complete.
  std::size_t pending_bytes() const { return line_.size() + event_.data.size(); }

 private:
  void take_line(std::string_view line);
  void dispatch();

  EventSink on_event_;
  std::string line_;        // the line read so far
  bool after_cr_ = false;   // the last byte was a CR, so an LF now ends nothing
  bool first_line_ = true;  // a byte order mark may start the stream
  ServerEvent event_;       // the event being read
  bool has_data_ = false;   // it has had a "data:" line
};

}  // namespace kd

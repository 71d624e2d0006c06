// Reading a streamed chat completion: the server-sent-events decoder that
// turns body pieces into events, and the reader that turns the events into
// the answer's content pieces.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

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

// A stream or a reply that reports a failure, or that is not what a chat
// service sends. The message is the service's own when it gave one.
class ChatStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What an error reply or error event of a chat service says. `code` holds
// a numeric code in decimal; members the service did not send are "".
struct ServiceError {
  std::string message;
  std::string type;
  std::string code;
  std::string param;
};

// The error that `value` reports, in any of the shapes chat services use:
// {"error": {"message": ..., "type": ..., "code": ..., "param": ...}} (also
// beside other members), {"error": "text"} and {"object": "error",
// "message": ...}. Nothing when `value` is not an error (a null "error"
// member is none). When the service gave no message, the message is the
// error's JSON text.
std::optional<ServiceError> find_service_error(const nlohmann::json& value);

// `text` cut to at most `max_bytes` bytes at a character boundary, with "…"
// appended when it was cut, for quoting what a server sent.
std::string shorten(std::string_view text, std::size_t max_bytes);

// Reads the body of a streamed chat completion as it arrives and hands each
// content piece, in order, to the sink.
//
// Each event's data is a JSON chunk; its piece is choices[0].delta.content
// when that is a text (an empty text is a piece too). Chunks without one
// (content null or absent, no delta, "choices" absent or empty, as in
// content-filter and usage reports) give no piece; members it does not know
// are ignored. "[DONE]" ends the stream and whatever follows is ignored; a
// stream that simply ends is complete as well. Events with empty data are
// skipped.
//
// Throws ChatStreamError, with the service's message, for an event that
// reports an error (an "error" member, even beside "choices"; an event of
// type "error"; the "error:" line), for data that is not a JSON object, and
// when more than 4 MB arrive without ending an event (a line or an event
// that never ends would otherwise take all the memory there is).
// A reply without a single event (a service that ignored the request to
// stream) is read as one JSON object when it ends: an error reply throws,
// and choices[0].message.content becomes the one piece.
class ChatStreamReader {
 public:
  using PieceSink = std::function<void(const std::string&)>;

  explicit ChatStreamReader(PieceSink on_piece);
  ChatStreamReader(const ChatStreamReader&) = delete;  // its decoder refers to it
  ChatStreamReader& operator=(const ChatStreamReader&) = delete;

  // Reads `chunk`. Returns false once "[DONE]" has arrived: nothing more is
  // needed.
  bool feed(std::string_view chunk);
  // Ends the input (see EventStreamDecoder::finish). Throws ChatStreamError
  // when the stream held nothing usable at all.
  void finish();

 private:
  void take_event(const ServerEvent& event);

  PieceSink on_piece_;
  EventStreamDecoder decoder_;
  bool done_ = false;
  bool saw_event_ = false;
  std::string raw_;  // the body so far, kept until the first event
};

}  // namespace kd

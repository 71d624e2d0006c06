// Reading a streamed chat completion: the reader that turns the events of
// the body into the answer's content pieces, and the error shapes that chat
// services report failures in.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "net/event_stream.h"

namespace kd {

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

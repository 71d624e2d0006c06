// Reading a streamed chat completion: the reader that turns the events of
// the body into the answer's content pieces, and the error shapes that chat
// services report failures in.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "net/event_stream.h"
#include "net/wording.h"

namespace kd {

// A stream or a reply that reports a failure, or that is not what a chat
// service sends. The message is the service's own when it gave one; what()
// is in English, wording() words it in any language.
class ChatStreamError : public std::runtime_error {
 public:
  explicit ChatStreamError(Wording wording)
      : std::runtime_error(wording.english()), wording_(std::move(wording)) {}
  const Wording& wording() const { return wording_; }

 private:
  Wording wording_;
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
// error's JSON text ("" when that is empty too).
std::optional<ServiceError> find_service_error(const nlohmann::json& value);

// What `error` says: its message, or the sentence chat_reported_error when
// it has none.
Wording service_message(const ServiceError& error);

// How a service refused a request for its length: the prompt is longer than
// the model's context, or the body larger than the service takes at all.
struct LengthRefusal {
  // The model's context length in tokens when the reply names it.
  std::optional<std::size_t> limit_tokens;
};

// Whether an error reply with HTTP status `status`, body `body` and the
// error found in it (`error`, see find_service_error) refuses the request
// for its length. Every 413 does, whatever its body (a proxy's HTML page
// too). A 400 does when its error's code is "context_length_exceeded" or
// its message (the body's text when it holds no error) speaks of the
// context: "maximum context length", "context length", "context size",
// "context window", "prompt is too long" or "too many tokens", in any case.
// The limit is the number after "maximum context length (is)", the first
// number after "context size", "context length" or "context window" within
// a few words, or the number in "> N maximum"; a number with thousands
// separators ("128,000") counts too.
std::optional<LengthRefusal> find_length_refusal(long status, std::string_view body,
                                                 const std::optional<ServiceError>& error);

// `data` made fit for a JSON parser that accepts only valid UTF-8 and whole
// surrogate pairs: every invalid UTF-8 sequence becomes U+FFFD, and so does
// every \u escape of a surrogate that is not part of a pair. Services cut a
// character's bytes across two events and send lone surrogates; the rest of
// such an answer is still worth reading. Linear in the size of `data`.
std::string repair_json_text(std::string_view data);

// Reads the body of a streamed chat completion as it arrives and hands each
// content piece, in order, to the sink.
//
// Each event's data is a JSON chunk (repaired first by repair_json_text);
// its piece is choices[0].delta.content when that is a text (an empty text
// is a piece too) or a list of text parts ({"type": "text", "text": ...}),
// whose texts joined make the piece. Chunks without one (content null or
// absent, no delta, "choices" absent or empty, as in content-filter and
// usage reports) give no piece; members it does not know are ignored. A
// finish_reason of the first choice is kept. "[DONE]" ends the stream and
// whatever follows is ignored. Events with empty data are skipped.
//
// Throws ChatStreamError, with the service's message, for an event that
// reports an error (an "error" member, even beside "choices"; an event of
// type "error"; the "error:" line), for data that is not JSON or not a JSON
// object, and when more than 4 MB arrive without ending an event (a line or
// an event that never ends would otherwise take all the memory there is).
// A reply without a single event (a service that ignored the request to
// stream) is read as one JSON object when it ends: an error reply throws,
// and choices[0].message.content becomes the one piece.
//
// finish() also throws when the stream held no
// answer text at all (saying what came instead: reasoning only, tool calls
// only, or nothing), and when it ended after answer text without "[DONE]"
// and without a finish_reason: the connection closed before the answer was
// complete.
class ChatStreamReader {
 public:
  using PieceSink = std::function<void(const std::string&)>;

  explicit ChatStreamReader(PieceSink on_piece);
  ChatStreamReader(const ChatStreamReader&) = delete;  // its decoder refers to it
  ChatStreamReader& operator=(const ChatStreamReader&) = delete;

  // Reads `chunk`. Returns false once "[DONE]" has arrived: nothing more is
  // needed.
  bool feed(std::string_view chunk);
  // Ends the input (see EventStreamDecoder::finish) and checks that an
  // answer arrived whole (see above). Throws ChatStreamError otherwise.
  void finish();

  // The last finish_reason the service gave ("stop", "length",
  // "content_filter", ...); "" when it gave none.
  const std::string& finish_reason() const { return finish_reason_; }

 private:
  void take_event(const ServerEvent& event);
  void take_choice(const nlohmann::json& choice, const char* content_member);

  PieceSink on_piece_;
  EventStreamDecoder decoder_;
  bool done_ = false;
  bool saw_event_ = false;
  bool saw_text_ = false;       // a piece that is not empty has arrived
  bool saw_reasoning_ = false;  // reasoning pieces have arrived
  bool saw_tool_calls_ = false;
  std::string finish_reason_;
  std::string raw_;  // the body so far, kept until the first event
};

}  // namespace kd

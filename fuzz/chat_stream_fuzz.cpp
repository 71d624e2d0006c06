// Fuzzes the chat stream reader: the pieces it hands on, and the failure it
// reports, must not depend on how the body is cut into pieces (whole, at the
// fuzzer's places, byte by byte). Only ChatStreamError may be thrown. The
// same body, read as an error reply, must never make the search for a
// refusal for length throw, and any 413 is one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "net/chat_stream.h"
#include "stream_input.h"

namespace {

struct Outcome {
  std::vector<std::string> pieces;
  std::string failure;
  bool done_early = false;  // feed() said that nothing more was needed

  bool operator==(const Outcome&) const = default;
};

Outcome read(const std::vector<std::string_view>& chunks) {
  Outcome outcome;
  try {
    kd::ChatStreamReader reader(
        [&outcome](const std::string& piece) { outcome.pieces.push_back(piece); });
    bool more = true;
    for (std::size_t i = 0; i < chunks.size() && more; ++i) more = reader.feed(chunks[i]);
    outcome.done_early = !more;
    reader.finish();
  } catch (const kd::ChatStreamError& error) {
    outcome.failure = error.what();
    FUZZ_CHECK(!outcome.failure.empty(), "a failure says what went wrong");
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kd::fuzz::StreamInput input = kd::fuzz::read_stream_input(data, size);

  const Outcome whole = read({input.body});
  FUZZ_CHECK(read(input.pieces) == whole, "cutting the body changed what was read");
  FUZZ_CHECK(read(kd::fuzz::bytewise(input.body)) == whole,
             "feeding the body byte by byte changed what was read");

  const nlohmann::json reply = nlohmann::json::parse(input.body, nullptr, false);
  const std::optional<kd::ServiceError> error = kd::find_service_error(reply);
  FUZZ_CHECK(kd::find_length_refusal(413, input.body, error).has_value(),
             "a 413 is a refusal for length");
  const auto refusal = kd::find_length_refusal(400, input.body, error);
  FUZZ_CHECK(!refusal || !refusal->limit_tokens || *refusal->limit_tokens < 1000000000,
             "a named limit has at most nine digits");
  return 0;
}

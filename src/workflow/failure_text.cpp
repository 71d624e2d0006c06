/*
 * Tells by dynamic_cast which network error an exception is and composes its stored wording with
 * tr() as the lookup. This needs the original object: a copy sliced to std::exception would fall
 * through to what().
 */
#include "workflow/failure_text.h"

#include "net/chat_client.h"
#include "net/chat_stream.h"
#include "net/net_error.h"
#include "shell/texts.h"

namespace kd {

std::string failure_text(const std::exception& failure) {
  const SentenceLookup interface_language = [](std::string_view name) { return tr(name); };
  if (const auto* net = dynamic_cast<const NetError*>(&failure)) {
    return net->wording().compose(interface_language);
  }
  if (const auto* chat = dynamic_cast<const ChatError*>(&failure)) {
    return chat->wording().compose(interface_language);
  }
  if (const auto* stream = dynamic_cast<const ChatStreamError*>(&failure)) {
    return stream->wording().compose(interface_language);
  }
  return failure.what();
}

}  // namespace kd

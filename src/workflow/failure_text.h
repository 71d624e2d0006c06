// A failure as the user reads it where an action of theirs meets it: in the
// interface language.
#pragma once

#include <exception>
#include <string>

namespace kd {

// The message of `failure` in the current language. A failure of the
// network layer (NetError, ChatError, ChatStreamError) is worded from its
// parts with the text table's sentences of the same names; any other
// failure is already worded and keeps its what().
std::string failure_text(const std::exception& failure);

}  // namespace kd

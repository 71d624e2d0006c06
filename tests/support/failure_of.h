// The message of a failure as the user reads it, for tests that compare
// what an action says.
#pragma once

#include <exception>
#include <string>

#include "workflow/failure_text.h"

namespace kd::test {

// The message of the exception that `action` throws in the current language
// (failure_text), or "" when it throws nothing.
template <typename Action>
std::string failure_of(Action&& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return failure_text(error);
  }
  return "";
}

}  // namespace kd::test

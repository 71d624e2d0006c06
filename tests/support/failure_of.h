// The message of a failure, for tests that compare what an action says.
#pragma once

#include <exception>
#include <string>

namespace kd::test {

// The message of the exception that `action` throws, or "" when it throws
// nothing.
template <typename Action>
std::string failure_of(Action&& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

}  // namespace kd::test

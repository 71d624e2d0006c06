// Runs a part of a test in a chosen interface language.
#pragma once

#include <string>
#include <string_view>

#include "shell/texts.h"

namespace kd::test {

// Makes `code` the current language while it lives and makes the previous
// one current again afterwards.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(std::string_view code) : previous_(CURRENT_LANG.get()) {
    CURRENT_LANG.set(code);
  }
  ~ScopedLanguage() { CURRENT_LANG.set(previous_); }
  ScopedLanguage(const ScopedLanguage&) = delete;
  ScopedLanguage& operator=(const ScopedLanguage&) = delete;

 private:
  std::string previous_;
};

}  // namespace kd::test

// The text table: every translatable text of the program, in eleven
// languages, and the process-wide current language.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "shell/strings.h"  // fill, which every worded text uses

namespace kd {

// One row of a language's texts.
struct TextEntry {
  std::string_view key;
  std::string_view text;
};

// One language: its code ("zh", "en", ...) and its texts in table order.
// Every language holds the same keys in the same order.
struct Language {
  std::string_view code;
  std::vector<TextEntry> texts;
};

// All languages, in the order of the language menu: zh, en, ja, ko, fr, de,
// es, ru, ar, pt, it.
extern const std::vector<Language> LANGUAGES;

// The process-wide current language. It is written on the GUI thread (by a
// language menu) and read by every thread, so it is kept as an atomic index
// into LANGUAGES. It starts as "zh" and is never stored.
class CurrentLanguage {
 public:
  // The code of the current language.
  std::string_view get() const;
  // Makes `code` current. An unknown code is ignored.
  void set(std::string_view code);

 private:
  std::atomic<std::size_t> index_{0};
};

extern CurrentLanguage CURRENT_LANG;

// The text of `key` in the current language, or `key` itself when the
// language has no such row. Never fails.
std::string tr(std::string_view key);

// The text of `key` in the language `code` (same fallback as tr).
std::string tr_in(std::string_view code, std::string_view key);

}  // namespace kd

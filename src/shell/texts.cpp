#include "shell/texts.h"

#include <string>
#include <unordered_map>

namespace kd {

namespace {

using Index = std::vector<std::unordered_map<std::string_view, std::string_view>>;

// Per-language hash maps over LANGUAGES, built on first use.
const Index& index() {
  static const Index built = [] {
    Index maps;
    maps.reserve(LANGUAGES.size());
    for (const Language& language : LANGUAGES) {
      auto& map = maps.emplace_back();
      // The views point into LANGUAGES, so the maps copy no text. For a duplicate key, emplace
      // keeps the first row.
      for (const TextEntry& entry : language.texts) map.emplace(entry.key, entry.text);
    }
    return maps;
  }();
  return built;
}

std::size_t find_language(std::string_view code) {
  for (std::size_t i = 0; i < LANGUAGES.size(); ++i) {
    if (LANGUAGES[i].code == code) return i;
  }
  // One past the last index means not found; set and lookup both test for it.
  return LANGUAGES.size();
}

std::string lookup(std::size_t language, std::string_view key) {
  if (language < index().size()) {
    const auto& map = index()[language];
    if (auto it = map.find(key); it != map.end()) return std::string(it->second);
  }
  return std::string(key);
}

}  // namespace

CurrentLanguage CURRENT_LANG;

std::string_view CurrentLanguage::get() const {
  return LANGUAGES[index_.load()].code;
}

void CurrentLanguage::set(std::string_view code) {
  std::size_t i = find_language(code);
  if (i < LANGUAGES.size()) index_.store(i);
}

std::string tr(std::string_view key) {
  return lookup(find_language(CURRENT_LANG.get()), key);
}

std::string tr_in(std::string_view code, std::string_view key) {
  return lookup(find_language(code), key);
}

}  // namespace kd

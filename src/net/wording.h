// How the network layer words its failures without the interface's texts: a
// message is kept as its parts, sentences by name and literal text (what a
// service said, a quoted value), and put together with the sentences of
// whoever reads it. The layer's own English is what() of its failures; the
// desktop puts the same parts together in the interface language, whose
// text table has a sentence of the same name for each.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kd {

// Looks up the sentence called `name`, "{}" where its value goes.
using SentenceLookup = std::function<std::string(std::string_view name)>;

// The network layer's English sentence called `name` (the text table's
// English of the same name); the name itself for a name it does not have.
std::string english_sentence(std::string_view name);

// A message of pieces, each a sentence (by name, with the value that fills
// its "{}") or literal text.
class Wording {
 public:
  Wording() = default;
  // A message of the sentence `name` alone, with `value` in its "{}".
  static Wording sentence(std::string_view name, std::string value = "");
  // A message of `text` alone, as given.
  static Wording literal(std::string text);

  // Appends the sentence `name`, or literal text.
  Wording& then_sentence(std::string_view name, std::string value = "");
  Wording& then(std::string text);
  // Appends the pieces of `other`.
  Wording& then(const Wording& other);

  // The pieces put together, each sentence looked up by `sentence`.
  std::string compose(const SentenceLookup& sentence) const;
  // The same with the network layer's English.
  std::string english() const;

  // A copy whose literal texts and values have gone through `change`, as a
  // caller that hides a secret in them needs.
  Wording changed(const std::function<std::string(std::string)>& change) const;

 private:
  struct Piece {
    std::string name;  // "" for literal text
    std::string text;  // the literal text, or the sentence's value
  };
  std::vector<Piece> pieces_;
};

}  // namespace kd

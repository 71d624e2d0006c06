// How the stream fuzz targets read their input: the first byte gives a
// number of cuts (modulo 9), the next two bytes per cut give where the body
// is cut (little-endian, modulo the body's size plus one), and the rest is
// the body. The cuts let the fuzzer choose how the network hands the body
// over.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kd::fuzz {

struct StreamInput {
  std::string_view body;
  std::vector<std::string_view> pieces;  // the body cut at the chosen places
};

inline StreamInput read_stream_input(const std::uint8_t* data, std::size_t size) {
  StreamInput input;
  std::size_t cuts = size > 0 ? data[0] % 9 : 0;
  std::size_t at = size > 0 ? 1 : 0;
  cuts = std::min(cuts, (size - at) / 2);
  std::vector<std::size_t> raw_cuts;
  for (std::size_t i = 0; i < cuts; ++i, at += 2) {
    raw_cuts.push_back(data[at] | static_cast<std::size_t>(data[at + 1]) << 8);
  }
  input.body = std::string_view(reinterpret_cast<const char*>(data) + at, size - at);
  std::vector<std::size_t> places;
  for (const std::size_t raw : raw_cuts) places.push_back(raw % (input.body.size() + 1));
  std::sort(places.begin(), places.end());
  std::size_t from = 0;
  for (const std::size_t place : places) {
    input.pieces.push_back(input.body.substr(from, place - from));
    from = place;
  }
  input.pieces.push_back(input.body.substr(from));
  return input;
}

// The body one byte at a time.
inline std::vector<std::string_view> bytewise(std::string_view body) {
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; i < body.size(); ++i) pieces.push_back(body.substr(i, 1));
  return pieces;
}

}  // namespace kd::fuzz

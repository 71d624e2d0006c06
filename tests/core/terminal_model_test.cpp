#include "tk/terminal_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kd::tk {
namespace {

// Pieces as "text/tag" words, to compare batches and lines at a glance.
std::vector<std::string> words(const std::vector<TaggedText>& pieces) {
  std::vector<std::string> out;
  for (const auto& piece : pieces) out.push_back(piece.text + "/" + piece.tag);
  return out;
}

using Words = std::vector<std::string>;

TEST(TerminalModelTest, BatchesJoinNeighboursOfOneTagAndCompleteLinesAtLineEnds) {
  TerminalModel model(100);
  model.append(">>> start\n", "system");
  model.append("up ", "data");
  model.append("trend\nRSI", "data");
  model.append(" risk", "warning");
  ASSERT_TRUE(model.has_pending());

  const auto batch = model.next_batch();
  EXPECT_EQ(words(batch.runs),
            (Words{">>> start\n/system", "up trend\nRSI/data", " risk/warning"}));
  EXPECT_FALSE(batch.long_line);
  EXPECT_FALSE(model.has_pending());
  EXPECT_TRUE(model.next_batch().runs.empty());

  const auto lines = model.take_completed();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(words(lines[0]), (Words{">>> start/system"}));
  EXPECT_EQ(words(lines[1]), (Words{"up trend/data"}));
  EXPECT_TRUE(model.take_completed().empty());
  EXPECT_EQ(model.text_without("system"), "up trend\nRSI risk");
}

TEST(TerminalModelTest, ALongLineStopsTheBatchAndIsBrokenWhereTheWidgetSays) {
  TerminalModel model(8);
  // Three-byte characters: a part never cuts one, so the batch stops
  // after the part that took the line past 8 bytes, at 12.
  model.append("一二三四五", "data");
  model.append("ab", "alert");

  auto batch = model.next_batch();
  EXPECT_EQ(words(batch.runs), (Words{"一二三四/data"}));
  EXPECT_TRUE(batch.long_line);

  // The widget wrapped after three characters: they become a line of their
  // own, and the next break is due 8 bytes after what stays open.
  model.line_broken(3);
  const auto lines = model.take_completed();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(words(lines[0]), (Words{"一二三/data"}));
  batch = model.next_batch();
  EXPECT_EQ(words(batch.runs), (Words{"五/data", "ab/alert"}));
  EXPECT_FALSE(batch.long_line);  // 3 + 3 + 2 bytes open, the break due at 11

  // A widget that cannot break (not laid out) only moves the next break on.
  model.append("cdef", "alert");
  batch = model.next_batch();
  EXPECT_TRUE(batch.long_line);
  model.line_broken(0);
  EXPECT_TRUE(model.take_completed().empty());
  model.append("k", "alert");
  EXPECT_FALSE(model.next_batch().long_line);
}

TEST(TerminalModelTest, RestartShowsEveryPieceAgainAsTheFirstTime) {
  TerminalModel model(8);
  model.append("0123456789\n", "data");
  model.append("end", "system");
  std::vector<Words> first;
  for (auto batch = model.next_batch(); !batch.runs.empty(); batch = model.next_batch()) {
    first.push_back(words(batch.runs));
    if (batch.long_line) model.line_broken(4);
  }
  model.take_completed();

  model.restart();
  EXPECT_TRUE(model.has_pending());
  std::vector<Words> again;
  for (auto batch = model.next_batch(); !batch.runs.empty(); batch = model.next_batch()) {
    again.push_back(words(batch.runs));
    if (batch.long_line) model.line_broken(4);
  }
  EXPECT_EQ(again, first);
  EXPECT_EQ(first, (std::vector<Words>{{"01234567/data"}, {"89\n/data", "end/system"}}));
  const auto lines = model.take_completed();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(words(lines[0]), (Words{"0123/data"}));
  EXPECT_EQ(words(lines[1]), (Words{"456789/data"}));
}

}  // namespace
}  // namespace kd::tk

/*
 * Checks that append_csv_field quotes fields holding a comma, double quote, CR or LF, doubling
 * inner quotes, so a lone quote becomes four.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "workflow/csv_field.h"

namespace kd {
namespace {

TEST(CsvFieldTest, FieldsAreQuotedOnlyWhenTheyMustBe) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},       {"", ""},
      {" spaced ", " spaced "}, {"it's", "it's"},
      {"a,b", "\"a,b\""},       {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},       {"a\rb", "\"a\rb\""},
      {"a\nb", "\"a\nb\""},     {"a\r\n", "\"a\r\n\""},
  };
  for (const auto& [field, written] : cases) {
    // Starts with text in it, to show that the field is appended.
    std::string out = "x,";
    append_csv_field(out, field);
    EXPECT_EQ(out, "x," + written) << field;
  }
}

}  // namespace
}  // namespace kd

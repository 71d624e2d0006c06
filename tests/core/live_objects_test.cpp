#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tk/live_objects.h"

namespace kd::tk {
namespace {

struct Thing {
  std::string name;
};

// A lookup finds an object from its adding to its removal, and a number is
// never given twice, so an event of a removed object never finds another.
TEST(LiveObjectsTest, ALookupFindsAnObjectOnlyWhileItIsThere) {
  LiveObjects<Thing>& live = LiveObjects<Thing>::of_type();
  Thing a{"a"}, b{"b"};
  const std::uint64_t first = live.add(&a);
  const std::uint64_t second = live.add(&b);
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);
  std::string seen;
  EXPECT_TRUE(live.with(first, [&](Thing& thing) { seen = thing.name; }));
  EXPECT_EQ(seen, "a");
  live.remove(first);
  EXPECT_FALSE(live.with(first, [&](Thing&) { ADD_FAILURE() << "a removed object was found"; }));
  const std::uint64_t again = live.add(&a);
  EXPECT_NE(again, first);
  EXPECT_NE(again, second);
  EXPECT_TRUE(live.with(second, [&](Thing& thing) { seen = thing.name; }));
  EXPECT_EQ(seen, "b");
  live.remove(second);
  live.remove(again);
}

}  // namespace
}  // namespace kd::tk

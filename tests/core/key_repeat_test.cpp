// Telling a held key's auto-repeat from new presses, in both forms the X
// server repeats a key in.
#include "tk/key_repeat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kd {
namespace {

// One key event: a press ('P'), a release ('R') or the loss of the focus
// ('F'), of `key` at `time`, and for a press whether it is a new one.
struct Event {
  char kind;
  unsigned long time;
  bool new_press = false;
  const char* key = "Return";
};

TEST(KeyRepeat, OnlyNewPressesCountInEitherFormOfRepeat) {
  struct Case {
    const char* name;
    std::vector<Event> events;
  };
  const Case cases[] = {
      {"a release and a press at the same time repeat the key",
       {{'P', 1000, true}, {'R', 1660}, {'P', 1660}, {'R', 1700}, {'P', 1700}, {'R', 1705}}},
      {"presses alone while held repeat it",
       {{'P', 1000, true}, {'P', 1660}, {'P', 1700}, {'P', 1740}, {'R', 1745}}},
      {"two presses, each released, are two",
       {{'P', 1000, true}, {'R', 1080}, {'P', 1300, true}, {'R', 1380}}},
      {"a quick second press, a millisecond after the release, is new",
       {{'P', 1000, true}, {'R', 1080}, {'P', 1081, true}, {'R', 1100}}},
      {"each key is followed on its own",
       {{'P', 1000, true},
        {'P', 1010, true, "KP_Enter"},
        {'R', 1660},
        {'P', 1660},
        {'P', 1670, false, "KP_Enter"}}},
      {"a lost release does not swallow a press a while later",
       {{'P', 1000, true}, {'P', 9000, true}, {'R', 9050}}},
      {"nor one after the focus came back",
       {{'P', 1000, true}, {'F', 1100}, {'P', 1200, true}, {'P', 1240}}},
      {"the server's 32-bit clock wrapping around",
       {{'P', 4294967290UL, true}, {'P', 20}, {'R', 30}, {'P', 500, true}, {'P', 540}}},
  };
  for (const Case& c : cases) {
    tk::KeyRepeat keys;
    int at = 0;
    for (const Event& e : c.events) {
      ++at;
      if (e.kind == 'P') {
        EXPECT_EQ(keys.pressed(e.key, e.time), e.new_press) << c.name << ", event " << at;
      } else if (e.kind == 'R') {
        keys.released(e.key, e.time);
      } else {
        keys.forget_held();
      }
    }
  }
}

}  // namespace
}  // namespace kd

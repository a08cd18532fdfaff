#include "app/run/host_load.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace pixreel {
namespace {

// --per-host auto with four workers: the cap a host's answers leave it,
// answer by answer. A try records the era its host's cap had as it
// started; Stale answers to a try of the era before the last change.
TEST(HostLoad, OverloadHalvesTheCapAndCleanAnswersGrowIt) {
  using L = TUrlJob::TLoad;
  struct Answer {
    L load;
    bool stale;
    std::optional<int32_t> changed;
  };
  struct Case {
    const char* what;
    std::vector<Answer> answers;
    int32_t cap;
  };
  const std::vector<Answer> eight_clean(8, Answer{L::Clean, false, std::nullopt});
  std::vector<Answer> halve_then_grow{{L::Overloaded, false, 2}};
  halve_then_grow.insert(halve_then_grow.end(), eight_clean.begin(), eight_clean.end() - 1);
  halve_then_grow.push_back({L::Clean, false, 3});
  const Case cases[] = {
      {"nothing heard", {}, 4},
      {"unknown tells nothing", {{L::Unknown, false, std::nullopt}}, 4},
      {"clean at the workers stays", eight_clean, 4},
      {"overloaded halves", {{L::Overloaded, false, 2}, {L::Overloaded, false, 1}}, 1},
      {"never below one",
       {{L::Overloaded, false, 2}, {L::Overloaded, false, 1}, {L::Overloaded, false, 1}},
       1},
      {"a stale overload changes nothing",
       {{L::Overloaded, false, 2}, {L::Overloaded, true, std::nullopt}},
       2},
      {"eight clean in a row grow by one", halve_then_grow, 3},
      {"an overload breaks the row",
       {{L::Overloaded, false, 2}, {L::Clean, false, std::nullopt}, {L::Overloaded, true, std::nullopt}},
       2},
  };
  for (const Case& c : cases) {
    THostLoad load;
    load.Reset(4);
    uint32_t before = 0;  // the era before the last change
    for (size_t i = 0; i < c.answers.size(); ++i) {
      const Answer& a = c.answers[i];
      const uint32_t era = a.stale ? before : load.Era("h");
      const uint32_t now = load.Era("h");
      EXPECT_EQ(load.Note("h", a.load, era), a.changed) << c.what << ", answer " << i;
      if (load.Era("h") != now) before = now;
    }
    EXPECT_EQ(load.Cap("h"), c.cap) << c.what;
    EXPECT_EQ(load.Cap("other"), 4) << c.what;
  }
}

}  // namespace
}  // namespace pixreel

#include "sync/saved/pointers.h"

#include <gtest/gtest.h>

namespace tessary::sync {
namespace {

using shape::Breach;

TEST(PointersTest, CharacterPointersEscapeTheirKeys) {
  EXPECT_EQ(character_pointers({"Player-1-0A", "a/b", "t~1", ""}),
            (std::vector<std::string>{"/characters/Player-1-0A", "/characters/a~1b", "/characters/t~01",
                                      "/characters/"}));
  EXPECT_TRUE(character_pointers({}).empty());
}

TEST(PointersTest, DropsBreachesAtOrUnderThePointers) {
  std::vector<Breach> breaches = {
      {"/characters/A", "1"}, {"/characters/AB", "2"},     {"/characters/A/snapshots/x", "3"},
      {"/characters", "4"},   {"/characters/B/name", "5"}, {"/characters/A~1", "6"}};
  drop_under_pointers(breaches, {"/characters/A", "/characters/B"});
  EXPECT_EQ(breaches,
            (std::vector<Breach>{{"/characters/AB", "2"}, {"/characters", "4"}, {"/characters/A~1", "6"}}));
  drop_under_pointers(breaches, {});
  EXPECT_EQ(breaches.size(), 3u);
}

}  // namespace
}  // namespace tessary::sync

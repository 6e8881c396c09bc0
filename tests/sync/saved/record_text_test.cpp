// The kept records' texts laid end to end in shared blocks: every text keeps
// exactly its bytes through the blocks' growth, the texts too large to share a
// block, the writer's end, copies, moves and the loss of its neighbours, and
// on whichever thread it goes.
#include "sync/saved/record_text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace tessary::sync::saved {
namespace {

// A text of `size` bytes that differs from its neighbours at every byte.
std::string text_of(std::size_t index, std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('!' + (index * 7 + i) % 90);
  return text;
}

struct Case {
  const char* name;
  std::vector<std::size_t> sizes;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class RecordTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(RecordTextTest, EveryTextKeepsItsBytes) {
  const std::vector<std::size_t>& sizes = GetParam().sizes;
  std::vector<std::string> expected;
  std::vector<RecordText> texts;
  {
    RecordTextWriter writer;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      expected.push_back(text_of(i, sizes[i]));
      texts.push_back(writer.keep(expected.back()));
    }
  }
  ASSERT_EQ(texts.size(), expected.size());
  for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(texts[i], expected[i]) << "text " << i;

  // Copies share what they copy; the others going, on another thread, takes none of it.
  std::vector<RecordText> kept;
  std::vector<RecordText> dropped;
  for (std::size_t i = 0; i < texts.size(); ++i) (i % 3 == 0 ? kept : dropped).push_back(texts[i]);
  texts.clear();
  std::thread([&dropped] { dropped.clear(); }).join();
  for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], expected[3 * i]) << "text " << 3 * i;

  // A move leaves the text in its new place and an empty one behind.
  if (!kept.empty()) {
    RecordText moved = std::move(kept.front());
    EXPECT_TRUE(kept.front().empty());
    EXPECT_EQ(moved, expected.front());
    kept.front() = moved;
    EXPECT_EQ(kept.front(), expected.front());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RecordTextTest,
    ::testing::Values(Case{"empty_and_one_byte", {0, 1, 0, 1}},
                      // Filling block after block up to and past the largest.
                      Case{"many_small", std::vector<std::size_t>(40000, 211)},
                      // Each a little more than what is left of its block.
                      Case{"uneven", {65000, 8000, 8193, 16385, 16384, 32768, 1, 262144, 262145, 3}},
                      // Larger than any block: texts of their own.
                      Case{"larger_than_a_block", {3u << 20, 5, (2u << 20) - 24, (2u << 20) + 1, 7}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(RecordTextTest, MadeFromStringsAsRecordsAreByHand) {
  const std::string text = "{\"id\":\"a:1\"}";
  RecordText from_string = text;
  RecordText from_literal = "{\"id\":\"a:1\"}";
  EXPECT_EQ(from_string, text);
  EXPECT_EQ(from_string, from_literal);
  EXPECT_FALSE(from_string == std::string_view("{\"id\":\"a:2\"}"));
  EXPECT_EQ(from_string.size(), text.size());
  EXPECT_TRUE(RecordText().empty());
  EXPECT_EQ(RecordText(), std::string_view());
}

}  // namespace
}  // namespace tessary::sync::saved

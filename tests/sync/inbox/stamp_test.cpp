// Reading the stamp of a data file already in a folder.

#include "sync/inbox/stamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "support/inbox_json.h"
#include "sync/inbox/inbox_file.h"

namespace tessary::sync::inbox_file {
namespace {

// The fields go in as raw Lua, so a row can vary order, number form or a trailing comma. The
// closing newline lets a row append text such as "local F" at the start of a line.
std::string table(const std::string& fields) {
  return "-- a comment\nTessaryKeepmarkInbox = {\n" + fields + "\n}\n";
}

// A stamp needs both a format equal to the number 2 and a whole-number generatedAt: 2.0 passes,
// while 2.5 and the string "2" do not. Assignments count in order, so a later nil takes the stamp
// away. Broken Lua after the "local F" line does no harm, but "local Fx" does not end the reading
// and leaves no stamp.
TEST(InboxStampTest, WhatTheStampReads) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    std::string text;
    // Empty means no usable stamp, which differs from any number: -5 is returned as it is.
    std::optional<std::int64_t> stamp;
  } cases[] = {
      {table("format = 2, generatedAt = 1700000000,"), 1700000000},
      {table("generatedAt = 1700000000, format = 2.0"), 1700000000},
      {table("format = 2, generatedAt = -5"), -5},
      {table("format = 1, generatedAt = 1700000000,"), std::nullopt},
      {table("format = 3, generatedAt = 1700000000,"), std::nullopt},
      {table("format = \"2\", generatedAt = 1700000000,"), std::nullopt},
      {table("format = 2.5, generatedAt = 1700000000,"), std::nullopt},
      {table("generatedAt = 1700000000,"), std::nullopt},
      {table("format = 2,"), std::nullopt},
      {table("format = 2, generatedAt = 1700000000.5"), std::nullopt},
      {table("format = 2, generatedAt = \"1700000000\""), std::nullopt},
      // Beyond 64 bits: the nearest end.
      {table("format = 2, generatedAt = 9223372036854775807"), kMax},
      {table("format = 2, generatedAt = 1e30"), kMax},
      {table("format = 2, generatedAt = -1e30"), kMin},
      {table("format = 2, generatedAt = -9223372036854775808"), kMin},
      {"TessaryKeepmarkInbox = 2\n", std::nullopt},
      {"Other = {format = 2, generatedAt = 1}\n", std::nullopt},
      {"", std::nullopt},
      {"not Lua at all", std::nullopt},
      {table("format = 2, generatedAt = 1700000000,") + "TessaryKeepmarkInbox = nil\n", std::nullopt},
      // Only the text before the first "local F" line is read.
      {table("format = 2, generatedAt = 1700000000,") + "local F\nF = function() error() end F()\n{{{",
       1700000000},
      {table("format = 2, generatedAt = 1700000000,") + "local F\n" + table("format = 2, generatedAt = 1"),
       1700000000},
      {table("format = 2, generatedAt = 1700000000,") + "local Fx\n", std::nullopt},
      {"local F\n" + table("format = 2, generatedAt = 1700000000,"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_stamp(c.text), c.stamp) << c.text;
}

// Checks that the reader understands what render writes. The note holds "local F" on a line of its
// own, and copied raw into the file it would end the reading inside the table, before the stamp
// could be trusted to be complete.
TEST(InboxStampTest, TheStampOfRenderedFiles) {
  // The object is moved out within this statement, since the parsed value it belongs to is a
  // temporary. In the raw literal \n is a JSON escape, which becomes a real newline on parsing.
  const JsonObject datasets = std::move(*inbox::inbox_json(R"({
    "notes": {"text": "one\nlocal F\ntwo"},
    "roster": {"names": ["a", "b", "c", "d", "e", "f", "g", "h"]}
  })")
                                             .if_object());
  // These datasets hold 13 different strings, names included, before the file's own fields, so 14
  // is a tight budget. The stamp must read the same under both.
  for (const std::size_t budget : {kConstantBudget, std::size_t{14}}) {
    const RenderedFile file = render({}, datasets, 1700000123, budget);
    EXPECT_EQ(read_stamp(file.text), 1700000123) << file.text;
  }
  // Without acks or datasets the stamp is still written, and this one is above 2147483647, so it
  // would not survive a signed 32-bit integer.
  EXPECT_EQ(read_stamp(render({}, {}, 4102444800).text), 4102444800);
}

}  // namespace
}  // namespace tessary::sync::inbox_file

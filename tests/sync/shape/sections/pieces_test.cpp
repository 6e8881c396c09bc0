/*
 * Checks the shapes that several sections share against sample values. Each test builds one shape
 * and a sample it must accept, then hands both to expect_group with a list of single edits; an
 * edit that names a pointer and a message must be refused there, and one without them must still
 * pass. The bounds recorded in pieces.txt supply further edits, so the lists here mainly cover
 * patterns, required fields and flags. The bag item test also calls check directly, because there
 * the answer differs from the input.
 */
#include "sync/shape/sections/pieces.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/section_cases.h"
#include "support/shape_json.h"

namespace tessary::sync::shape::pieces_cases {
namespace {

using Json = nlohmann::json;

// The three item tests all start from this text, and two of them add their own members, so a
// changed value here must still satisfy all three shapes.
const char* const kItem =
    R"json({"id": 19019, "n": 1, "q": 5, "bound": true, "link": "item:19019::::::::60:::::"})json";

// The label is the name under which the cross-check test dumps the same shape for pieces.txt, so a
// renamed label has to change in both tests and in the reference.
void expect_group(const Shape& shape, const char* label, const Json& sample, const std::vector<Edit>& edits) {
  // The untouched sample is tried first: an edit proves something only if the value it starts from
  // is accepted.
  expect_passes_whole(shape, sample);
  expect_edits(shape, sample, bound_edits("pieces.txt", label, sample));
  expect_edits(shape, sample, edits);
}

TEST(SectionPiecesTest, CapturedHeader) {
  const Shape shape = captured_section({field("level", integer(1, 60))});
  // Fields given by the caller come after the header's own, which is why back() finds level.
  EXPECT_EQ(shape.as<ObjectShape>()->fields.back().name, "level");
  const Json sample =
      Json::parse(R"({"capturedAt": 1767225600, "capturedBy": "Player-4395-0ABC1234", "level": 60})");
  // The sample's identifier passes with 0ABC1234 and fails with 0abc1234, so the pattern takes
  // upper-case letters only in that part.
  expect_group(
      shape, "captured_section", sample,
      {
          drop("/capturedBy", "/", "the required field capturedBy is missing"),
          set("/capturedBy", R"("Player-4395-0abc1234")", "/capturedBy",
              "a string that does not match its pattern"),
          set("/capturedBy", R"("Creature-0-1")", "/capturedBy", "a string that does not match its pattern"),
          set("/capturedAt", "1767225600.5", "/capturedAt", "not an instant in epoch seconds"),
      });
}

TEST(SectionPiecesTest, Item) {
  const Json sample = Json::parse(kItem);
  // A link may have empty parts and a negative number, yet "item:" alone is too short. The flag
  // bound can be left out but not sent as false.
  expect_group(item(), "item", sample,
               {
                   set("/q", "11", "/q", "an integer outside its bound"),
                   set("/n", "0", "/n", "an integer outside its bound"),
                   drop("/n", "/", "the required field n is missing"),
                   set("/link", R"("item:19019:-1::::::::60:::::")"),
                   set("/link", R"("item:::::")"),
                   set("/link", R"("item:19019:a")", "/link", "a string that does not match its pattern"),
                   set("/link", R"("item:")", "/link", "a string that does not match its pattern"),
                   set("/link", R"("|Hitem:19019|h")", "/link", "a string that does not match its pattern"),
                   set("/bound", "false", "/bound", "present other than as true"),
                   drop("/bound"),
               });
}

TEST(SectionPiecesTest, BagItemNeverKeepsItsLock) {
  Json sample = Json::parse(kItem);
  sample["slot"] = 4;
  expect_group(bag_item(), "bag_item", sample, {set("/slot", "0", "/slot", "an integer outside its bound")});
  // Four unrelated kinds of value are accepted under locked, and none reaches the answer, which
  // equals the sample without that member.
  for (const char* locked : {"true", "false", R"("yes")", R"({"by": [1, 2]})"}) {
    Json with_lock = sample;
    with_lock["locked"] = Json::parse(locked);
    const auto answer = check(json_value(with_lock.dump()), bag_item(), "", false);
    ASSERT_TRUE(answer.ok()) << locked;
    EXPECT_EQ(json_text(*answer), json_text(json_value(sample.dump()))) << locked;
  }
}

TEST(SectionPiecesTest, GuildBankItemIsLockedOnlyAsTrue) {
  Json sample = Json::parse(kItem);
  sample["slot"] = 98;
  // Unlike in a bag item, locked stays in the answer here, so the whole sample must come back with
  // it.
  sample["locked"] = true;
  expect_group(guild_bank_item(), "guild_bank_item", sample,
               {
                   set("/locked", "false", "/locked", "present other than as true"),
                   drop("/locked"),
               });
}

TEST(SectionPiecesTest, TalentGroup) {
  const Shape shape = object(talents());
  const Json sample = Json::parse(R"json({
    "specId": 105, "treePoints": [{"groupId": 282, "name": "Restoration", "spent": 31}],
    "nodes": "1:1,2:3:5", "importString": "BcQA+/=_-9z", "primaryTree": 282
  })json");
  // An empty nodes text is accepted while an empty importString is not. In nodes, "12:3" is a full
  // entry and "12" lacks its second part. treePoints may be absent, but once present it needs an
  // element.
  expect_group(
      shape, "talents", sample,
      {
          set("/nodes", R"("")"),
          set("/nodes", R"("12:3")"),
          set("/nodes", R"("12")", "/nodes", "a string that does not match its pattern"),
          set("/nodes", R"("1:2,,3:4")", "/nodes", "a string that does not match its pattern"),
          set("/importString", R"("")", "/importString", "a string that does not match its pattern"),
          set("/importString", R"("  ")", "/importString", "a string that does not match its pattern"),
          set("/importString", R"("abc!")", "/importString", "a string that does not match its pattern"),
          set("/treePoints", "[]", "/treePoints", "an array outside its bound"),
          drop("/treePoints"),
      });
}

TEST(SectionPiecesTest, FactionStanding) {
  const Shape shape = object(reputation());
  const Json sample = Json::parse(
      R"({"factionId": 730, "name": "Stormpike Guard", "reaction": 4, "standing": -2500, "min": -3000, "max": 0})");
  // Standing may be far below zero, and factionId reaches 2147483647, the largest signed 32-bit
  // integer.
  expect_group(shape, "reputation", sample,
               {
                   set("/standing", "-42000"),
                   set("/reaction", "11", "/reaction", "an integer outside its bound"),
                   set("/factionId", "2147483647"),
               });
}

}  // namespace
}  // namespace tessary::sync::shape::pieces_cases

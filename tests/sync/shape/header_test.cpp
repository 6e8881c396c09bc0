/*
 * Checks shapes built by record_header, character_ref, named_guid, death_entry and private_only
 * from three sides: the fields they hold and their order, the rules they carry, and what a walk
 * over a sample answers. A sample first has to pass whole; edits of it, with the breach each
 * should give or none, then run against the shape. Some edits are generated by bound_edits from
 * header.txt and the others are written out by hand. Values are not enforced in these walks, apart
 * from the direct calls of check at the end.
 */
#include "sync/shape/header.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/section_cases.h"
#include "support/shape_json.h"
#include "sync/shape/rules.h"

namespace tessary::sync::shape::header_cases {
namespace {

using Json = nlohmann::json;

// Carries the optional header fields as well as the required ones, so taking one away is enough to
// upset the rules that tie them together.
const char* const kFullHeader = R"json({
  "id": "loot:0123456789abcdef", "seq": 42, "at": 1767225600, "atMin": 1767225000, "atMax": 1767226000,
  "keyHash": "fedcba9876543210", "bucket": 490896, "occurrence": 1, "by": "Player-4395-0ABC1234"
})json";

// Names come out in declaration order, so the comparisons below pin the order as well as the set.
// The shape has to be an object shape, because the result of as is dereferenced directly.
std::vector<std::string> required_fields(const Shape& shape) {
  std::vector<std::string> names;
  for (const ShapeField& f : shape.as<ObjectShape>()->fields) {
    if (f.required) names.push_back(f.name);
  }
  return names;
}

// The first argument picks header fields to make required; with an empty list id, seq, at and by
// still are. Its order has no effect: bucket is named last in the third call and still comes
// before by. Naming item there leaves that extra field optional.
TEST(RecordHeaderTest, NamedFieldsBecomeRequired) {
  EXPECT_EQ(required_fields(record_header({}, {})), (std::vector<std::string>{"id", "seq", "at", "by"}));
  EXPECT_EQ(required_fields(record_header({"atMin", "atMax", "keyHash", "bucket", "occurrence"}, {})),
            (std::vector<std::string>{"id", "seq", "at", "atMin", "atMax", "keyHash", "bucket", "occurrence",
                                      "by"}));
  // Names that are no header field, or that are required anyway, change nothing.
  EXPECT_EQ(required_fields(record_header({"id", "by", "item", "bucket"}, {opt("item", integer(1, 5))})),
            (std::vector<std::string>{"id", "seq", "at", "bucket", "by"}));
}

TEST(RecordHeaderTest, FieldsFollowTheHeaderAndRulesFollowItsRules) {
  const ObjectShape shape = record_header({}, {field("itemId", integer(1, 100)), opt("note", string(1, 64))})
                                .rule(rule_suffix_id());
  std::vector<std::string> names;
  for (const ShapeField& f : shape.fields) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "seq", "at", "atMin", "atMax", "keyHash", "bucket",
                                             "occurrence", "by", "itemId", "note"}));
  // Rule order matters because a walk answers with one breach. No rule starts from keyHash, so a
  // keyHash without atMin is accepted.
  std::vector<std::string> rules;
  for (const Rule& r : shape.rules) rules.push_back(r.name());
  EXPECT_EQ(rules,
            (std::vector<std::string>{
                "rule_together(atMin, atMax)", "rule_requires(atMin: keyHash, bucket, occurrence)",
                "rule_requires(bucket: atMin)", "rule_requires(occurrence: atMin)", "rule_suffix_id"}));
}

TEST(RecordHeaderTest, SampleBoundsAndRules) {
  const Shape all_named = record_header({"atMin", "atMax", "keyHash", "bucket", "occurrence"}, {});
  const Shape none_named = record_header({}, {});
  const Json sample = Json::parse(kFullHeader);
  expect_passes_whole(all_named, sample);
  expect_passes_whole(none_named, Json::parse(R"json({
      "id": "loot:0123456789abcdef", "seq": 1, "at": 1767225600, "by": "Player-1-0A"})json"));
  expect_edits(none_named, sample, bound_edits("header.txt", "record_header", sample));
  // Without atMin the pairing with atMax is broken too, yet the answer is the missing field:
  // required fields are settled before the rules run.
  expect_edits(all_named, sample,
               {
                   drop("/atMin", "/", "the required field atMin is missing"),
                   drop("/occurrence", "/", "the required field occurrence is missing"),
               });
  // Here the fields are optional, so the rules answer, and they do so at the object rather than at
  // a field. The cuts go down the rule list: without atMin and atMax the pairing holds and
  // bucket's rule answers, without bucket it is occurrence's turn, and once that is gone too the
  // lone keyHash passes.
  expect_edits(
      none_named, sample,
      {
          drop("/atMax", "/", "atMin, atMax come together"),
          changes({cut("/atMin"), cut("/atMax")}, "/", "bucket requires atMin"),
          changes({cut("/atMin"), cut("/atMax"), cut("/bucket")}, "/", "occurrence requires atMin"),
          changes({cut("/atMin"), cut("/atMax"), cut("/bucket"), cut("/occurrence")}),
          drop("/keyHash", "/", "atMin requires keyHash"),
          drop("/bucket", "/", "atMin requires bucket"),
          drop("/occurrence", "/", "atMin requires occurrence"),
          set("/bucket", "277777"),
          set("/bucket", "1139568"),
          set("/id", R"("Loot:0123456789abcdef")", "/id", "a string that does not match its pattern"),
          set("/id", R"("loot_2:0123456789abcdef")"),
          set("/id", R"("loot:0123456789abcde")", "/id", "a string that does not match its pattern"),
          set("/by", R"("Player-4395-0abc1234")", "/by", "a string that does not match its pattern"),
          set("/seq", "9007199254740991"),
      });
}

TEST(SharedFieldGroupsTest, CharacterRefNamedGuidDeathEntry) {
  const Shape ref = object(character_ref({field("kind", string(1, 8))}));
  EXPECT_EQ(ref.as<ObjectShape>()->fields.front().name, "kind");
  const Json ref_sample =
      Json::parse(R"({"kind": "loot", "characterGuid": "Player-1-0A", "characterName": "Ann"})");
  expect_passes_whole(ref, ref_sample);
  // The sample still holds kind, which this shape does not declare; that must not disturb the
  // expected answers.
  expect_edits(object(character_ref({})), ref_sample, bound_edits("header.txt", "character_ref", ref_sample));

  const Json named = Json::parse(R"({"name": "Aelrin", "guid": "Player-4395-0ABC1234"})");
  expect_passes_whole(named_guid(), named);
  expect_edits(named_guid(), named, bound_edits("header.txt", "named_guid", named));
  // An edit without a pointer and message expects a pass, so this shows that guid is optional.
  expect_edits(named_guid(), named, {drop("/guid")});

  const Json death = Json::parse(
      R"({"guid": "Player-4395-0ABC1234", "at": 1767225600, "source": "unitDied", "encounterId": 0})");
  expect_passes_whole(death_entry(), death);
  expect_edits(death_entry(), death, bound_edits("header.txt", "death_entry", death));
}

// The two marker fields are appended after the caller's own, and both are required.
TEST(SharedFieldGroupsTest, PrivateMarker) {
  const Shape shape = object(private_only({"officer", "self"}, {opt("note", string(1, 64))}));
  std::vector<std::string> names;
  for (const ShapeField& f : shape.as<ObjectShape>()->fields) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"note", "visibility", "private"}));
  const Json sample = Json::parse(R"({"visibility": "officer", "private": true})");
  expect_passes_whole(shape, sample);
  expect_edits(shape, sample,
               {
                   set("/private", "false", "/private", "present other than as true"),
                   drop("/private", "/", "the required field private is missing"),
                   drop("/visibility", "/", "the required field visibility is missing"),
                   set("/visibility", R"("guild")"),
               });
  // The values are the caller's and bind where values are enforced.
  const auto enforced = check(json_value(R"({"visibility": "guild", "private": true})"), shape, "", true);
  ASSERT_FALSE(enforced.ok());
  EXPECT_EQ(enforced.error(), (Breach{"/visibility", "a string that is not one of its values"}));
  // Spaces around a value do not stop it from matching: " self " counts as self even with values
  // enforced.
  EXPECT_TRUE(check(json_value(R"({"visibility": " self ", "private": true})"), shape, "", true).ok());
}

}  // namespace
}  // namespace tessary::sync::shape::header_cases

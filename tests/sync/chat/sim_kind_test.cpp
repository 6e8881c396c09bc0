/*
 * Checks the compact text form of a sim request and the JSON made from it. The tests go from the
 * parts to the whole: numbers and text first, then bodies of eleven fields joined by dots, which
 * decode turns into a SimPayload or refuses as Malformed, and last request_body, whose output is
 * compared byte for byte. body_with builds a valid body with chosen fields replaced, so a case
 * shows just the field it is about. Random payloads then go through encoding and decoding and must
 * come back equal.
 */
#include "sync/chat/sim_kind.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "support/sim_codes.h"

namespace tessary::sync::sim_kind {
namespace {

// A body of eleven fields, the requested time and the name ("Ana") filled,
// with the given fields replaced.
std::string body_with(const std::map<std::size_t, std::string>& fields, std::size_t count = 11) {
  // Fields not named stay empty but keep their place: eleven fields give ten dots. An index in
  // `fields` must be below `count`, since the vector is not checked.
  std::vector<std::string> all(count);
  all[0] = "1mRZ-8";
  all[2] = "JQ-f";
  for (const auto& [index, text] : fields) all[index] = text;
  std::string body;
  for (std::size_t i = 0; i < all.size(); ++i) body += (i > 0 ? "." : "") + all[i];
  return body;
}

// A refusal is recorded as a failure and answered with an empty payload, so the caller's
// comparisons can still run. ASSERT cannot be used here because the function returns a value.
SimPayload decoded(const std::string& body) {
  auto payload = decode(body);
  if (!payload.ok()) ADD_FAILURE() << "refused: " << body;
  return payload.ok() ? *payload : SimPayload{};
}

// Numbers are written in base 64, highest digit first: "10" is 64 and "_" is 63. Nine digits are
// the limit, which gives 54 bits, and a leading zero is refused so that each number has one
// spelling.
TEST(SimKindTest, ReadingNumbers) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"0", 0},
      {"1", 1},
      {"_", 63},
      {"10", 64},
      {"_________", (1ULL << 54) - 1},
      {"1000000000", std::nullopt},
      {"00", std::nullopt},
      {"01", std::nullopt},
      {"", std::nullopt},
      {"Y", std::nullopt},
      {"1a", std::nullopt},
      {" 1", std::nullopt},
      {"-", 57},
      {"1.", std::nullopt},
  };
  for (const auto& [text, number] : cases) EXPECT_EQ(parse_number(text), number) << text;

  // Three answers are told apart: an empty field succeeds without a value, "B" succeeds with 10,
  // and "01" fails. The star opens the outer result; the optional inside is what is compared.
  const std::vector<std::string_view> fields = {"", "B", "0", "01"};
  EXPECT_EQ(*field_number(fields, 0), std::nullopt);
  EXPECT_EQ(*field_number(fields, 1), 10u);
  EXPECT_EQ(*field_number(fields, 2), 0u);
  EXPECT_FALSE(field_number(fields, 3).ok());
  const std::vector<std::string_view> list = {"1", "B", ""};
  // An empty entry is no number in a list, unlike in a single field: the first two entries pass
  // and all three together fail.
  EXPECT_EQ(*collect_numbers(std::span(list).first(2)), (std::vector<std::uint64_t>{1, 10}));
  EXPECT_FALSE(collect_numbers(list).ok());
}

// Each digit carries six bits, so four digits give three bytes. Two left over give one byte: "JQ"
// and "JR" differ in the four spare bits and both read "A". A single digit left over holds less
// than a byte and is refused, as in "J" and "JQ-fC".
TEST(SimKindTest, DecodingText) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"JQ-f", "Ana"},
      {"Ql_3qx", "Zoë"},
      {"JQ", "A"},  // the bits left over are ignored
      {"JR", "A"},
      {"JQ-fCN5!T)PvZ214SRZv", "Ana-Argent Dawn"},
      {"JQ-f_x", "Ana\xEF\xBF\xBD"},  // a bad byte becomes U+FFFD
      {"", ""},
      {"J", std::nullopt},
      {"JQ-fC", std::nullopt},
      {"JQ-a", std::nullopt},
      {"JQ f", std::nullopt},
  };
  for (const auto& [encoded, text] : cases) EXPECT_EQ(decode_text(encoded), text) << encoded;

  // The fixed seed gives the same texts in each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    const int length = static_cast<int>(random() % 40);
    // The range is 0x20 to 0x7E, printable ASCII. Random bytes above it would often be bad UTF-8
    // and come back as U+FFFD instead of themselves.
    for (int i = 0; i < length; ++i) bytes += static_cast<char>(0x20 + random() % 0x5f);
    EXPECT_EQ(decode_text(test::encode_text(bytes)), bytes);
  }
}

// Empty fields must come out as absent, not as 0. In the JSON, gear and talents are written even
// when empty, while unreadSlots and the target's unknown fields are left out.
TEST(SimKindTest, TheSmallestBodyDecodes) {
  const SimPayload payload = decoded(body_with({}));
  EXPECT_EQ(payload.requested_at, 1734205000u);
  EXPECT_EQ(payload.name, "Ana");
  EXPECT_EQ(payload.guid, std::nullopt);
  EXPECT_EQ(payload.class_id, std::nullopt);
  EXPECT_EQ(payload.points, std::nullopt);
  EXPECT_EQ(payload.nodes, std::nullopt);
  EXPECT_TRUE(payload.gear.empty());
  EXPECT_EQ(payload.unread_slots, std::nullopt);
  EXPECT_EQ(request_body(payload, "Bc3x_!", "Bjørn", false),
            R"({"gear":[],"requestId":"Bc3x_!","requestedAt":1734205000,"requesterCharacterName":"Bjørn",)"
            R"("source":"chatlog","talents":{},"target":{"name":"Ana"}})");
}

// One body fills all eleven fields, so a field read from the wrong place would show up as a wrong
// value.
TEST(SimKindTest, EveryField) {
  const std::string body = body_with({
      {1, "P=:B6!x@"},
      {2, "JQ-fCN5!T)PvZ214SRZv"},
      {3, "8"},
      {4, "B"},
      {5, "1J"},
      {6, "_"},
      {7, "B,0,1J"},
      {8, "3B,15:Z,45:"},
      {9, "Z:B:3:1~2,,B,C::2,,,,,,,,,,,,,1J:0:0:"},
      {10, "2"},
  });
  const SimPayload payload = decoded(body);
  EXPECT_EQ(payload.guid, "Player-1403-0A1B2C3D");
  EXPECT_EQ(payload.name, "Ana");
  EXPECT_EQ(payload.class_id, 8u);
  EXPECT_EQ(payload.race_id, 10u);
  EXPECT_EQ(payload.level, 80u);
  EXPECT_EQ(payload.spec_id, 63u);
  EXPECT_EQ(payload.points, (std::vector<std::uint64_t>{10, 0, 80}));
  // The last digit before the colon is the rank and the digits ahead of it are the step from the
  // node before. "3B" is node 3 with rank 10, "15:Z" is node 4 with rank 5 and entry 29, and "45:"
  // is node 8 with rank 5 and no entry.
  EXPECT_EQ(payload.nodes,
            (std::vector<TalentNode>{{3, 10, std::nullopt}, {4, 5, 29}, {8, 5, std::nullopt}}));
  ASSERT_EQ(payload.gear.size(), 4u);
  // The parts are item, enchant, suffix and gems. The suffix is stored folded into a positive
  // number, so 3 stands for -2.
  EXPECT_EQ(payload.gear.at(1), (GearItem{29, 10, -2, std::vector<std::uint64_t>{1, 2}}));
  EXPECT_EQ(payload.gear.at(3), (GearItem{10, std::nullopt, std::nullopt, std::nullopt}));
  // This is the fourth gear entry, but slot 4 has no place in the list, so it lands in slot 5. The
  // empty second entry likewise leaves slot 2 out of the map.
  EXPECT_EQ(payload.gear.at(5), (GearItem{11, std::nullopt, 1, std::nullopt}));
  EXPECT_EQ(payload.gear.at(18), (GearItem{80, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(payload.unread_slots, 2u);

  // The service's bytes exactly: keys sorted at every level, nothing between tokens.
  EXPECT_EQ(
      request_body(payload, "Bc3x_!", "Bjørn", true),
      R"({"gear":[{"enchantId":10,"gems":[1,2],"itemId":29,"slot":1,"suffixId":-2},)"
      R"({"itemId":10,"slot":3},{"itemId":11,"slot":5,"suffixId":1},{"itemId":80,"slot":18}],)"
      R"("requestId":"Bc3x_!","requestedAt":1734205000,"requesterCharacterName":"Bjørn","source":"saved",)"
      R"("talents":{"nodes":[{"nodeId":3,"rank":10},{"entryId":29,"nodeId":4,"rank":5},)"
      R"({"nodeId":8,"rank":5}],"points":[{"spent":10},{"spent":0},{"spent":80}]},)"
      R"("target":{"classId":8,"guid":"Player-1403-0A1B2C3D","level":80,"name":"Ana","raceId":10,)"
      R"("specId":63},"unreadSlots":2})");
}

// Field twelve holds text that no number parser accepts, which shows that it is ignored rather
// than read.
TEST(SimKindTest, FieldsBeyondTheEleventhAreIgnored) {
  EXPECT_EQ(decoded(body_with({{11, "not even a number!"}}, 13)), decoded(body_with({})));
}

TEST(SimKindTest, MalformedBodies) {
  // Eighteen entries are one more than the seventeen gear slots.
  std::string long_gear = "1";
  for (int i = 0; i < 17; ++i) long_gear += ",1";
  // Each row breaks one rule in a body that is otherwise valid, so the refusal can only come from
  // that field.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ten fields", body_with({}, 10)},
      {"empty time", body_with({{0, ""}})},
      {"time with a leading zero", body_with({{0, "01"}})},
      {"time of ten digits", body_with({{0, "1000000000"}})},
      {"time not a number", body_with({{0, "1mRa"}})},
      {"game id of one number", body_with({{1, "P="}})},
      {"game id of three numbers", body_with({{1, "1:1:1"}})},
      {"game id with an empty number", body_with({{1, "1:"}})},
      {"empty name", body_with({{2, ""}})},
      {"name of five digits", body_with({{2, "JQ-fC"}})},
      {"name with a vowel", body_with({{2, "JQ-a"}})},
      {"class not a number", body_with({{3, "a"}})},
      {"race with a leading zero", body_with({{4, "00"}})},
      {"level of ten digits", body_with({{5, "1000000000"}})},
      {"spec not a number", body_with({{6, "e"}})},
      {"points with two commas in a row", body_with({{7, "1,,2"}})},
      {"points ending with a comma", body_with({{7, "1,2,"}})},
      {"node delta of zero", body_with({{8, "0B"}})},
      {"node entry of one character", body_with({{8, "3B,5"}})},
      {"node entry with two colons", body_with({{8, "3B:1:2"}})},
      {"node entry id not a number", body_with({{8, "3B:e"}})},
      {"node rank not a digit", body_with({{8, "3a"}})},
      {"node delta not a number", body_with({{8, "e3B"}})},
      {"node beyond ASCII", body_with({{8, "3\xC3\xA9"}})},
      {"empty node entry", body_with({{8, "3B,"}})},
      {"gear of 18 entries", body_with({{9, long_gear}})},
      {"gear entry of five parts", body_with({{9, "1:2:3:4:5"}})},
      {"item id of zero", body_with({{9, "0:1"}})},
      {"item id missing", body_with({{9, ":1"}})},
      {"enchant not a number", body_with({{9, "1:a"}})},
      {"suffix with a leading zero", body_with({{9, "1::01"}})},
      {"gems with an empty number", body_with({{9, "1:::1~"}})},
      {"unread slots not a number", body_with({{10, "o"}})},
  };
  for (const auto& [what, body] : cases) {
    const auto payload = decode(body);
    ASSERT_FALSE(payload.ok()) << what << ": " << body;
    EXPECT_EQ(payload.error(), DropReason::Malformed) << what;
  }
}

TEST(SimKindTest, GameIdsAndNames) {
  EXPECT_EQ(decoded(body_with({{1, "1:1"}})).guid, "Player-1-00000001");
  // The second number is padded to eight hex digits but not cut to them: 2^54 - 1 needs fourteen.
  EXPECT_EQ(decoded(body_with({{1, "0:_________"}})).guid, "Player-0-3FFFFFFFFFFFFF");
  EXPECT_EQ(decoded(body_with({{2, "Ql_3qx"}})).name, "Zoë");
  // A realm behind the name is dropped, the first hyphen deciding.
  EXPECT_EQ(decoded(body_with({{2, test::encode_text("Ana-Argent-Dawn")}})).name, "Ana");
}

// Each id is the sum of the steps so far: 3, then 3+1=4, 4+4=8 and 8+10=18. In "4_:0" the entry id
// 0 is kept as a value, while the bare colon of "B0:" means no entry.
TEST(SimKindTest, TalentNodeIdsAreRunningSums) {
  const auto nodes = decoded(body_with({{8, "33,11,4_:0,B0:"}})).nodes;
  EXPECT_EQ(nodes, (std::vector<TalentNode>{
                       {3, 3, std::nullopt}, {4, 1, std::nullopt}, {8, 63, 0}, {18, 0, std::nullopt}}));
}

// The largest delta over and over: a list long enough would wrap the ids
// round past the largest number into small ones.
TEST(SimKindTest, NodeIdsThatWouldPassTheLargestNumberAreMalformed) {
  const auto nodes = [](int count) {
    std::string list;
    for (int i = 0; i < count; ++i) list += (i > 0 ? "," : "") + std::string("_________0");
    return body_with({{8, list}});
  };
  // 1024 times (2^54 - 1) still fits 64 bits.
  const auto fits = decoded(nodes(1024)).nodes;
  ASSERT_TRUE(fits.has_value());
  // 1024 times (2^54 - 1) is 2^64 - 1024, which is UINT64_MAX - 1023. One more step would pass
  // 2^64, so the next body must be refused instead of wrapping.
  EXPECT_EQ(fits->back().node_id, UINT64_MAX - 1023);
  const auto wraps = decode(nodes(1025));
  ASSERT_FALSE(wraps.ok());
  EXPECT_EQ(wraps.error(), DropReason::Malformed);
}

// For enchant and suffix a 0 means none, just as an empty part does, but a gem of 0 is kept in its
// list. Suffixes alternate in sign: 1 is -1, 2 is 1, 3 is -2, and the largest number, 2^54 - 1, is
// -(2^53).
TEST(SimKindTest, GearSlotsAndParts) {
  struct Case {
    std::string field;
    std::uint8_t slot;
    GearItem item;
  };
  // Sixteen commas put the 7 into the seventeenth entry, which is slot 18 because slot 4 is
  // skipped.
  std::string at_16 = std::string(16, ',') + "7";
  const std::vector<Case> cases = {
      {"7", 1, {7, {}, {}, {}}},
      {",,,7", 5, {7, {}, {}, {}}},
      {at_16, 18, {7, {}, {}, {}}},
      {"7:0", 1, {7, {}, {}, {}}},
      {"7:", 1, {7, {}, {}, {}}},
      {"7:5", 1, {7, 5, {}, {}}},
      {"7::0", 1, {7, {}, {}, {}}},
      {"7::1", 1, {7, {}, -1, {}}},
      {"7::2", 1, {7, {}, 1, {}}},
      {"7::3", 1, {7, {}, -2, {}}},
      {"7::_________", 1, {7, {}, -(1LL << 53), {}}},
      {"7:::", 1, {7, {}, {}, {}}},
      {"7:::0", 1, {7, {}, {}, std::vector<std::uint64_t>{0}}},
      {"7:::1~B~1J", 1, {7, {}, {}, std::vector<std::uint64_t>{1, 10, 80}}},
  };
  for (const Case& c : cases) {
    const auto gear = decoded(body_with({{9, c.field}})).gear;
    ASSERT_EQ(gear.size(), 1u) << c.field;
    EXPECT_EQ(gear.begin()->first, c.slot) << c.field;
    EXPECT_EQ(gear.begin()->second, c.item) << c.field;
  }
  EXPECT_TRUE(decoded(body_with({{9, ",,"}})).gear.empty());
  // With all seventeen entries filled, the slots must match kGearSlots in content and in order.
  const auto full = decoded(body_with({{9, "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1"}})).gear;
  std::vector<std::uint8_t> slots;
  for (const auto& [slot, item] : full) slots.push_back(slot);
  EXPECT_EQ(slots, std::vector<std::uint8_t>(std::begin(kGearSlots), std::end(kGearSlots)));
  EXPECT_FALSE(full.contains(4));
}

// The JSON library throws by default when it writes text that is not UTF-8, so a single bad byte
// in a name would otherwise stop the whole request.
TEST(SimKindTest, TextThatIsNotUtf8IsSentReplaced) {
  SimPayload payload;
  payload.name = "Ana";
  const std::string body = request_body(payload, "Bc3x_!", "Bj\xF8rn", false);
  // The middle piece is an ordinary literal because a raw string would keep the escapes as plain
  // text.
  EXPECT_NE(body.find(R"("requesterCharacterName":"Bj)"
                      "\xEF\xBF\xBD"
                      R"(rn")"),
            std::string::npos)
      << body;
}

// Random payloads packed by the addon's side decode to themselves, and their
// request bodies are compact JSON with sorted keys that carries every field.
TEST(SimKindTest, EncodedPayloadsDecodeToThemselves) {
  std::mt19937_64 random(105);
  for (int round = 0; round < 500; ++round) {
    const SimPayload payload = test::random_payload(random);
    const std::string body = test::encode_body(payload);
    const auto back = decode(body);
    ASSERT_TRUE(back.ok()) << body;
    ASSERT_EQ(*back, payload) << body;

    const std::string json = request_body(payload, "000000", "Ana", round % 2 == 0);
    const auto parsed = nlohmann::json::parse(json);
    // The parsed object keeps its keys sorted and dump adds no spaces, so equal text proves that
    // the body was sorted and compact already.
    EXPECT_EQ(parsed.dump(), json);
    EXPECT_EQ(parsed["target"]["name"], payload.name);
    EXPECT_EQ(parsed["gear"].size(), payload.gear.size());
    EXPECT_EQ(parsed.contains("unreadSlots"), payload.unread_slots.has_value());
    EXPECT_EQ(parsed["talents"].contains("nodes"), payload.nodes.has_value());
    EXPECT_EQ(parsed["source"], round % 2 == 0 ? "saved" : "chatlog");
  }
}

}  // namespace
}  // namespace tessary::sync::sim_kind

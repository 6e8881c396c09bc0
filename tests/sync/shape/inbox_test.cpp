// The two inbox datasets, walked as the inbox walks them: value lists binding
// and strings tested as they come, spaces included. A realistic sample of each
// passes whole; every bound of the reference data, broken once, answers the
// walker's message; the edits below show the name pattern, the raid rule and
// the cases that matter most.

#include "sync/shape/inbox.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/section_cases.h"
#include "support/shape_json.h"

namespace tessary::sync::shape::inbox_cases {
namespace {

using Json = nlohmann::json;

// Runs one dataset through three steps: the sample as it stands, the edits generated from the
// reference data, then the edits of the caller. The name serves both as the key for dataset_shape
// and as the section of inbox.txt, and it must be a known one because the returned pointer is
// dereferenced at once.
void expect_dataset(const char* name, const Json& sample, const std::vector<Edit>& edits) {
  const Shape& shape = *dataset_shape(name);
  expect_passes_whole(shape, sample, Values::enforced);
  // The mode is passed twice on purpose: bound_edits needs it to expect the right answers and
  // expect_edits needs it to walk the same way. If the two differed, value list edits would expect
  // the wrong result.
  expect_edits(shape, sample, bound_edits("inbox.txt", name, sample, Values::enforced), Values::enforced);
  expect_edits(shape, sample, edits, Values::enforced);
}

// Edits take their new value as JSON text, so a plain string needs its quotes and escapes added
// first.
std::string quoted(const std::string& text) { return Json(text).dump(); }

// The std::string constructor repeats a single char, which cannot build a run of "é", as that
// takes two bytes in UTF-8. Three repeats give three letters in six bytes; a count of zero gives
// an empty string.
std::string repeat(std::size_t n, const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += text;
  return out;
}

// Parsed once and handed out as a const reference, so a test that changes it has to take a copy.
// One character has a guid and the other has none, which covers both forms of the entry.
const Json& mains_sample() {
  static const Json sample = Json::parse(R"json({
    "version": 1, "generatedAt": 1767225600,
    "members": [{"main": {"name": "Aelrin", "guid": "Player-4395-0ABC1234"},
                 "characters": [{"name": "Brenna", "guid": "Player-4395-0ABC1235"}, {"name": "Çyra"}]}]
  })json");
  return sample;
}

// Each list of records holds a single element, so the pointers in the tests can use index 0
// throughout. The optional parts are filled in because an edit can only break a bound on a field
// that is there.
const Json& schedule_sample() {
  static const Json sample = Json::parse(R"json({
    "version": 1, "guildTimezone": "Europe/Berlin",
    "weeks": [{
      "weekId": "2026-01-05", "name": "First week", "startsAt": 1767571200, "endsAt": 1768176000,
      "published": true, "deleted": false,
      "raids": [{
        "raidId": "r_01HXYZ", "title": "Molten Core", "status": "planned", "deleted": false, "locked": false,
        "zoneName": "Molten Core", "color": "#A1b2C3", "maxSize": 40,
        "nights": [{"startsAt": 1767637200, "endsAt": 1767648000}],
        "lead": {"memberId": "m-42", "displayName": "Aelrin", "characterNames": ["Aelrin", "Brenna"],
                 "raidCharacterName": "Aelrin"},
        "assignments": [{
          "characterId": "c-7", "name": "Brenna", "memberId": "m-43", "group": 1, "groupName": "Tanks",
          "position": 0, "role": "tank", "nameShared": true,
          "lockout": {"saved": true, "lockoutId": "123456789", "resetAt": 1767772800, "encountersDone": 3,
                      "numEncounters": 10, "capturedAt": 1767600000},
          "attunement": {"key": "mc_attuned", "done": true, "unverified": true, "capturedAt": 1767600000}
        }],
        "autoInvite": {"enabled": true, "leadMinutes": 15},
        "readyList": [{"itemIds": [13444, 13446], "count": 10, "label": "Mana potions",
                       "roles": ["healer", "ranged"]}]
      }]
    }]
  })json");
  return sample;
}

// Lookup is by exact name: another case, a trailing space or an empty name answers nullptr instead
// of a shape.
TEST(InboxDatasetsTest, OnlyMainsAndScheduleHaveShapes) {
  EXPECT_NE(dataset_shape("mains"), nullptr);
  EXPECT_NE(dataset_shape("schedule"), nullptr);
  for (const char* name : {"Mains", "mains ", "schedules", "", "roster", "settings"})
    EXPECT_EQ(dataset_shape(name), nullptr) << name;
  // Kept: every lookup answers the one shape built first.
  EXPECT_EQ(dataset_shape("mains"), dataset_shape("mains"));
  EXPECT_EQ(dataset_shape("schedule"), dataset_shape("schedule"));
}

TEST(InboxDatasetsTest, Mains) {
  // The smallest member that passes, without a guid or characters, so that the list of 2000 tests
  // the array bound and nothing else.
  const std::string member = R"({"main": {"name": "Aelrin"}, "characters": []})";
  // The name bound counts characters, not bytes: 49 times "é" is 98 bytes and passes, while a
  // space and 49 letters make 50 characters and fail. The leading space counts because the inbox
  // does not trim before measuring.
  expect_dataset("mains", mains_sample(),
                 {
                     set("/members/0/main/name", quoted(repeat(49, "é"))),
                     set("/members/0/main/name", quoted(repeat(50, "é")), "/members/0/main/name",
                         "a string outside its bound"),
                     set("/members/0/main/name", quoted(" " + repeat(48, "a"))),
                     set("/members/0/main/name", quoted(" " + repeat(49, "a")), "/members/0/main/name",
                         "a string outside its bound"),
                     set("/members/0/main/guid", R"("Player-4395-0abc1234")", "/members/0/main/guid",
                         "a string that does not match its pattern"),
                     drop("/members/0/main/guid"),
                     set("/members/0/characters", "[]"),
                     set("/members", "[]"),
                     set("/members", json_list(2000, member)),
                     set("/members", json_list(2001, member), "/members", "an array outside its bound"),
                     // The main and each character have the same shape, each a copy.
                     set("/members/0/main", R"({"name": "Aelrin", "guid": "bad"})", "/members/0/main/guid",
                         "a string that does not match its pattern"),
                 });
}

TEST(InboxDatasetsTest, MainsKeepsTheSpacesAroundANameAsTheyCame) {
  const Json sample = Json::parse(R"json({
    "version": 1, "generatedAt": 1767225600,
    "members": [{"main": {"name": " Aelrin ", "rank": "officer"}, "characters": []}]
  })json");
  // The third argument is the pointer that breaches start from and the last one turns on the value
  // lists. On success the answer holds the converted value, which is what the comparison below
  // looks at.
  const auto answer = check(json_value(sample.dump()), *dataset_shape("mains"), "/datasets/mains", true);
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  // The undeclared rank is gone from the result while the spaces in the name remain. Keys come in
  // byte order, so characters stands before main although the input has them the other way round.
  EXPECT_EQ(
      json_text(*answer),
      R"({"generatedAt":1767225600,"members":[{"characters":[],"main":{"name":" Aelrin "}}],"version":1})");
}

TEST(InboxDatasetsTest, Schedule) {
  const std::string raid = "/weeks/0/raids/0";
  // The list edits repeat one identical night or week. Seven equal nights and two equal weeks
  // pass, so neither list asks for distinct elements, unlike characterNames, where a repeated name
  // is a breach.
  const std::string night = R"({"startsAt": 1767637200, "endsAt": 1767648000})";
  const std::string week = R"({"weekId": "2026-01-05", "startsAt": 1767571200, "endsAt": 1768176000,
                               "published": false, "deleted": false, "raids": []})";
  // maxSize is tested in two places that answer differently. 105 is a multiple of 5 but beyond the
  // field's bound, so the breach points at the field; 24 is within the bound and fails the raid's
  // rule, so the breach points at the raid. A change to either check has to keep the two pointers
  // apart.
  expect_dataset(
      "schedule", schedule_sample(),
      {
          set(raid + "/maxSize", "25"),
          set(raid + "/maxSize", "5"),
          set(raid + "/maxSize", "100"),
          set(raid + "/maxSize", "24", raid, "a maxSize that is not a multiple of 5"),
          set(raid + "/maxSize", "105", raid + "/maxSize", "an integer outside its bound"),
          drop(raid + "/maxSize"),
          set(raid + "/status", R"("postponed")", raid + "/status", "a string that is not one of its values"),
          set(raid + "/status", R"("Planned")", raid + "/status", "a string that is not one of its values"),
          set(raid + "/status", R"("completed")"),
          set(raid + "/nights", "[]", raid + "/nights", "an array outside its bound"),
          set(raid + "/nights", json_list(7, night)),
          set(raid + "/nights", json_list(8, night), raid + "/nights", "an array outside its bound"),
          set(raid + "/lead/characterNames", R"(["Aelrin", "Aelrin"])", raid + "/lead/characterNames",
              "an array with a repeated element"),
          set(raid + "/lead/characterNames", R"(["A"])", raid + "/lead/characterNames/0",
              "a string that does not match its pattern"),
          set(raid + "/color", R"("#abcdef")"),
          set(raid + "/color", R"("#ABCDEF")"),
          set(raid + "/color", R"("#ABCDEG")", raid + "/color", "a string that does not match its pattern"),
          set(raid + "/color", R"("ABCDEF")", raid + "/color", "a string that does not match its pattern"),
          set(raid + "/color", R"("#ABCDEF0")", raid + "/color", "a string that does not match its pattern"),
          set(raid + "/raidId", R"("r/1")", raid + "/raidId", "a string that does not match its pattern"),
          set(raid + "/raidId", quoted(std::string(1500, 'r'))),
          set(raid + "/assignments", "[]"),
          set(raid + "/assignments/0/lockout/lockoutId", quoted(std::string(20, '9'))),
          set(raid + "/assignments/0/lockout/lockoutId", quoted(std::string(21, '9')),
              raid + "/assignments/0/lockout/lockoutId", "a string that does not match its pattern"),
          set(raid + "/readyList/0/roles", R"(["tank", "dps"])", raid + "/readyList/0/roles/1",
              "a string that is not one of its values"),
          set("/weeks/0/raids", "[]"),
          set("/weeks", json_list(2, week)),
          set("/weeks", json_list(3, week), "/weeks", "an array outside its bound"),
          set("/weeks/0/weekId", R"("2026-1-5")", "/weeks/0/weekId",
              "a string that does not match its pattern"),
          // The fields pass before the raid's rule runs.
          changes({put(raid + "/maxSize", "24"), put(raid + "/title", R"("")")}, raid + "/title",
                  "a string outside its bound"),
      });
}

// The character name pattern takes letters of every script, as one word or two.
TEST(InboxDatasetsTest, CharacterNamesTakeLettersBeyondAscii) {
  struct Case {
    std::string name;
    bool passes;
  };
  // The passing and failing names mark the edges of the pattern. A word may have 24 letters but
  // not 25, counted as letters, since 24 times "é" is 48 bytes and passes. The first word needs
  // two letters, while "Zoë B" shows that the second may have one. Digits, hyphens, a double
  // space, a third word and whitespace at either end are refused.
  const Case cases[] = {
      {"Aelrin", true},
      {"Ælrín", true},
      {"Zoë Brightwater", true},
      {"Аэлрин", true},
      {"Ελένη", true},
      {"李小龍", true},
      {"Ab", true},
      {"A", false},
      {std::string(24, 'a'), true},
      {std::string(25, 'a'), false},
      {repeat(24, "é"), true},
      {repeat(24, "é") + " " + repeat(24, "é"), true},
      {"Zoë B", true},
      {"Aelrin2", false},
      {"Ael-rin", false},
      {"Zoë  Brightwater", false},
      {"Zoë Bright Water", false},
      {" Aelrin", false},
      {"Aelrin ", false},
      {"Aelrin\n", false},
  };
  const std::string at = "/weeks/0/raids/0/assignments/0/name";
  const Shape& shape = *dataset_shape("schedule");
  for (const Case& c : cases) {
    // These three places must share one name pattern, so each name is tried in each of them.
    for (const std::string& pointer : {at, std::string("/weeks/0/raids/0/lead/raidCharacterName"),
                                       std::string("/weeks/0/raids/0/lead/characterNames/0")}) {
      // A fresh copy for each try keeps an earlier bad name from answering in place of the current
      // one.
      Json edited = schedule_sample();
      edited[Json::json_pointer(pointer)] = c.name;
      const auto answer = check(json_value(edited.dump()), shape, "", true);
      EXPECT_EQ(answer.ok(), c.passes) << pointer << " " << c.name;
      if (!answer.ok()) {
        // Length is part of the pattern here, so 25 letters give the pattern message and not the
        // one for a string outside its bound.
        EXPECT_EQ(answer.error(), (Breach{pointer, "a string that does not match its pattern"})) << c.name;
      }
    }
  }
}

// Value lists bind the inbox: the same dataset passes a walk that does not
// enforce them.
TEST(InboxDatasetsTest, ValueListsBindOnlyWhenEnforced) {
  // Two listed values are changed, and the unenforced walk has to let both through. The enforced
  // walk returns a single breach, the one for status.
  Json edited = schedule_sample();
  edited["weeks"][0]["raids"][0]["status"] = "postponed";
  edited["weeks"][0]["raids"][0]["assignments"][0]["role"] = " tank";
  const ShapeValue value = json_value(edited.dump());
  EXPECT_TRUE(check(value, *dataset_shape("schedule"), "", false).ok());
  const auto enforced = check(value, *dataset_shape("schedule"), "", true);
  ASSERT_FALSE(enforced.ok());
  EXPECT_EQ(enforced.error(), (Breach{"/weeks/0/raids/0/status", "a string that is not one of its values"}));
}

// The caller's pointer is put in front of the path inside the dataset, for breaches of a field and
// of a rule alike.
TEST(InboxDatasetsTest, BreachesAreReportedUnderTheDatasetsPointer) {
  Json schedule = schedule_sample();
  schedule["weeks"][0]["raids"][0]["maxSize"] = 105;
  auto answer = check(json_value(schedule.dump()), *dataset_shape("schedule"), "/datasets/schedule", true);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(),
            (Breach{"/datasets/schedule/weeks/0/raids/0/maxSize", "an integer outside its bound"}));

  // The same document is reused, so this assignment also removes the earlier breach; with 105
  // still in place the field would answer before the rule could run.
  schedule["weeks"][0]["raids"][0]["maxSize"] = 24;
  answer = check(json_value(schedule.dump()), *dataset_shape("schedule"), "/datasets/schedule", true);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(),
            (Breach{"/datasets/schedule/weeks/0/raids/0", "a maxSize that is not a multiple of 5"}));

  Json mains = mains_sample();
  // The version is held by an integer bound, so a newer number gives the ordinary bound message
  // and no special one.
  mains["version"] = 2;
  answer = check(json_value(mains.dump()), *dataset_shape("mains"), "/datasets/mains", true);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), (Breach{"/datasets/mains/version", "an integer outside its bound"}));
}

}  // namespace
}  // namespace tessary::sync::shape::inbox_cases

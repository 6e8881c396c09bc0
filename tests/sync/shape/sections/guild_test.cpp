// The guild record and its six sections: a realistic sample of each passes
// whole; every bound of the reference data, broken once, answers the walker's
// message at its pointer; and the edits below show the rules and the cases
// that matter most.

#include "sync/shape/sections/guild.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/section_cases.h"
#include "support/shape_json.h"

namespace tessary::sync::shape::guild_section_cases {
namespace {

using Json = nlohmann::json;

// One table serves the whole run, so the references and iterators taken from separate calls belong
// to the same container and stay valid between tests.
const SectionTable& sections() {
  static const SectionTable table = guild_sections();
  return table;
}

// Works on the guild reference data. GuildRecord calls it directly because its shape is not in the
// table, while the section tests come through expect_section.
void expect_sample(const Shape& shape, const char* label, const Json& sample,
                   const std::vector<Edit>& edits) {
  expect_passes_whole(shape, sample);
  expect_edits(shape, sample, bound_edits("guild.txt", label, sample));
  expect_edits(shape, sample, edits);
}

// The key serves both for finding the shape and as the label in the reference data, so the two
// names cannot drift apart. A section whose label differed from its key would have to call
// expect_sample itself.
void expect_section(const char* key, const Json& sample, const std::vector<Edit>& edits) {
  expect_sample(sections().at(key), key, sample, edits);
}

// Adds the two capture fields that the section samples share. The text must hold a JSON object,
// since indexing an array by name throws in this library. A top-level field of the same name would
// be overwritten, but nested ones, such as a bank tab's capturedAt, are left alone.
Json with_header(const char* json) {
  Json sample = Json::parse(json);
  sample["capturedAt"] = 1767225600;
  sample["capturedBy"] = "Player-4395-0ABC1234";
  return sample;
}

// The whole list is compared in the table's ascending order, where roster comes before
// roster_officer because a prefix sorts first.
TEST(GuildSectionsTest, TableHoldsExactlyTheSixKeys) {
  std::vector<std::string> keys;
  for (const auto& [key, shape] : sections()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"accolade_rules", "bank", "first_sixties", "polls", "roster",
                                            "roster_officer"}));
  EXPECT_EQ(sections().find("Roster"), sections().end());
  EXPECT_EQ(sections().find("roster "), sections().end());
  // This is a key of the character table, so finding it here would mean that the two tables had
  // been mixed.
  EXPECT_EQ(sections().find("identity"), sections().end());
}

TEST(GuildSectionsTest, GuildRecord) {
  // Length and pattern give different messages. Twenty digits pass, and twenty-one fit the pattern
  // but break the length bound. An empty string is answered by the pattern instead. The id must be
  // text, so a bare number is refused even though its digits would do.
  expect_sample(guild_record(), "guild_record", Json::parse(R"({"name": "Tessary", "clubId": "123456789"})"),
                {
                    set("/clubId", R"("12a")", "/clubId", "a string that does not match its pattern"),
                    set("/clubId", R"("123456789012345678901")", "/clubId", "a string outside its bound"),
                    set("/clubId", R"("12345678901234567890")"),
                    set("/clubId", R"("")", "/clubId", "a string that does not match its pattern"),
                    set("/clubId", "123", "/clubId", "not a string"),
                    drop("/clubId"),
                });
}

TEST(GuildSectionsTest, Roster) {
  // memberCount says 2 while one member is listed, and the sample still passes: the count is not
  // compared with the list.
  const Json sample = with_header(R"json({
    "guildName": "Tessary",
    "ranks": [{"index": 0, "name": "Guild Master", "flag22": true, "editInfo": true, "officer": true,
               "council": true}],
    "infoTextRead": true, "officerThreshold": 1, "councilThreshold": 2, "councilRankIndex": 2,
    "councilSource": "tag", "officerNotes": true, "memberCount": 2,
    "members": [{"name": "Aelrin", "guid": "Player-4395-0ABC1234", "rankIndex": 0, "level": 60,
                 "classFile": "DRUID", "zone": "Stormwind City", "note": "raid lead", "online": false,
                 "mobile": false, "status": 0, "lastOnlineMin": 1767139200, "lastOnlineMax": 1767142800,
                 "professions": [182, 186]}],
    "census": {"Player-4395-0ABC1234": {"ver": "2.4.1", "proto": 3, "seenAt": 1767225600}}
  })json");
  // The prefix Player-4395- has 12 characters, and 52 more make 64, the longest census key
  // accepted. The edit that appends a B tests 65.
  const std::string guid_64 = "Player-4395-" + std::string(52, 'A');
  // The two lastOnline fields must be both present or both absent, and a lone one is reported at
  // the member. A member holds at most two professions: the sample's pair passes and a third
  // fails. Census keys take upper-case letters only, and a bad one is reported at the census map,
  // while a field missing from an entry is reported at that entry.
  expect_section(
      "roster", sample,
      {
          set("/ranks", "[]"),
          drop("/members/0/lastOnlineMax", "/members/0", "lastOnlineMin, lastOnlineMax come together"),
          drop("/members/0/lastOnlineMin", "/members/0", "lastOnlineMin, lastOnlineMax come together"),
          changes({cut("/members/0/lastOnlineMin"), cut("/members/0/lastOnlineMax")}),
          set("/members/0/professions", "[182, 186, 333]", "/members/0/professions",
              "an array outside its bound"),
          set("/members/0/note", R"("")"),
          set("/census/Player-4395-0abc1234", R"({"ver": "1", "proto": 1, "seenAt": 1767225600})", "/census",
              "a map key that does not match its pattern"),
          set("/census/" + guid_64, R"({"ver": "1", "proto": 1, "seenAt": 1767225600})"),
          set("/census/" + guid_64 + "B", R"({"ver": "1", "proto": 1, "seenAt": 1767225600})", "/census",
              "a map key that does not match its pattern"),
          drop("/census/Player-4395-0ABC1234/proto", "/census/Player-4395-0ABC1234",
               "the required field proto is missing"),
          set("/census", "{}"),
      });
}

// Unlike the bag item in the character tests, this one already has locked, so that the edits can
// change it and drop it.
const char* const kBankItem =
    R"json({"id": 13444, "n": 20, "q": 1, "bound": true, "link": "item:13444::::::::60:::::", "slot": 1,
            "locked": true})json";

TEST(GuildSectionsTest, Bank) {
  Json sample = with_header(R"json({
    "money": 123456789,
    "tabs": [{"tab": 1, "name": "Consumables", "capturedAt": 1767225000, "capturedBy": "Player-4395-0ABC1235",
              "completedVia": "event", "stale": true, "canDeposit": true, "remainingWithdrawals": 5,
              "items": []}]
  })json");
  // Without this item the edits on /tabs/0/items/0/locked would have nothing to address.
  sample["tabs"][0]["items"].push_back(Json::parse(kBankItem));
  // In the guild bank locked is either true or absent, so an explicit false is refused. Each tab
  // needs its own capturedAt but may go without capturedBy. A remainingWithdrawals of -1 is
  // accepted, and money may go beyond 32 bits.
  expect_section(
      "bank", sample,
      {
          set("/tabs/0/tab", "8"),
          set("/tabs/0/remainingWithdrawals", "-1"),
          set("/tabs/0/items/0/locked", "false", "/tabs/0/items/0/locked", "present other than as true"),
          drop("/tabs/0/items/0/locked"),
          // The section's own capture time does not stand in for a tab's.
          drop("/tabs/0/capturedAt", "/tabs/0", "the required field capturedAt is missing"),
          drop("/tabs/0/capturedBy"),
          set("/tabs", "[]"),
          set("/money", "999999999999"),
      });
}

TEST(GuildSectionsTest, RosterOfficer) {
  // An officer note may be empty, and its guid may be left out. As in the roster, memberCount need
  // not equal the number of entries.
  expect_section("roster_officer", with_header(R"json({
    "memberCount": 2,
    "notes": [{"name": "Brenna", "guid": "Player-4395-0ABC1235", "officerNote": "alt of Aelrin"}]
  })json"),
                 {
                     set("/notes/0/officerNote", R"("")"),
                     drop("/notes/0/guid"),
                 });
}

TEST(GuildSectionsTest, FirstSixties) {
  // Leaves out guid and seeded, so the repeated list also shows that both are optional.
  const char* const entry = R"({"classFile": "MAGE", "name": "Cyra", "at": 1767000000})";
  // This classFile is stricter than the character record's: the underscore in DEATH_KNIGHT is
  // refused here. Its length belongs to the pattern, so one letter and seventeen letters both give
  // the pattern message, while sixteen pass. The list takes 16 entries but not 17, and since all
  // 16 are the same entry, repeated classes are not refused.
  expect_section("first_sixties", with_header(R"json({
    "classes": [{"classFile": "WARRIOR", "name": "Brenna", "guid": "Player-4395-0ABC1235", "at": 1767000000,
                 "seeded": true}]
  })json"),
                 {
                     set("/classes/0/classFile", R"("warrior")", "/classes/0/classFile",
                         "a string that does not match its pattern"),
                     set("/classes/0/classFile", R"("W")", "/classes/0/classFile",
                         "a string that does not match its pattern"),
                     set("/classes/0/classFile", R"("DEATH_KNIGHT")", "/classes/0/classFile",
                         "a string that does not match its pattern"),
                     set("/classes/0/classFile", '"' + std::string(16, 'A') + '"'),
                     set("/classes/0/classFile", '"' + std::string(17, 'A') + '"', "/classes/0/classFile",
                         "a string that does not match its pattern"),
                     set("/classes", json_list(16, entry)),
                     set("/classes", json_list(17, entry), "/classes", "an array outside its bound"),
                 });
}

TEST(GuildSectionsTest, Polls) {
  // A choice poll with its counts, nominees and ballots, and a text poll with
  // its question: between them every field of a poll.
  const Json sample = with_header(R"json({
    "polls": [
      {"pollId": "p7Xk2", "origin": "game", "kind": "choice", "visibility": "public", "status": "closed",
       "closesAt": 1767225600, "createdAt": 1767139200, "closedAt": 1767225000, "voters": 3,
       "counts": [2, 1],
       "nominees": [{"name": "Aelrin", "count": 2}],
       "ballots": [{"voterName": "Brenna", "voterGuid": "Player-4395-0ABC1235", "mainName": "Brenna",
                    "at": 1767140000, "choices": [1, 2],
                    "nominees": [{"name": "Aelrin", "guid": "Player-4395-0ABC1234"}]}],
       "published": true},
      {"pollId": "q9", "origin": "app", "kind": "text", "visibility": "private", "status": "open",
       "closesAt": 1767312000, "createdAt": 1767225600, "voters": 0,
       "question": "Which night suits you?", "anonymous": true}
    ]
  })json");
  // The second poll is given ballots that are known to be well formed. Fields are checked before
  // rules, so a malformed list would be answered by its own shape and the rule on kind would not
  // be reached.
  const std::string ballots = sample["polls"][0]["ballots"].dump();
  const std::string nominee = R"({"name": "Aelrin"})";
  // Which fields a poll may carry depends on its kind, and a breach is reported at the poll, not
  // at the field. A text poll needs question and anonymous, where false counts as present, and may
  // not have counts or ballots. A choice poll may not have question or anonymous. A poll id needs
  // at least two characters, as in q9, and no dash. A ballot names at most three nominees, and the
  // same one may repeat.
  expect_section(
      "polls", sample,
      {
          drop("/polls/1/question", "/polls/1", "a kind of this value requires question"),
          drop("/polls/1/anonymous", "/polls/1", "a kind of this value requires anonymous"),
          set("/polls/1/anonymous", "false"),
          set("/polls/1/ballots", ballots, "/polls/1", "a kind of this value never carries ballots"),
          set("/polls/1/counts", "[1]", "/polls/1", "a kind of this value never carries counts"),
          set("/polls/0/question", R"("Why?")", "/polls/0", "a kind of this value never carries question"),
          set("/polls/0/anonymous", "true", "/polls/0", "a kind of this value never carries anonymous"),
          changes({put("/polls/0/kind", R"("member")"), put("/polls/0/question", R"("Why?")")}, "/polls/0",
                  "a kind of this value never carries question"),
          set("/polls/0/kind", R"("member")"),
          // A kind the rules do not name is left to the field's own shape,
          // whose values are not binding on saved data.
          changes({put("/polls/0/kind", R"("ranked")"), put("/polls/0/question", R"("Why?")")}),
          changes({put("/polls/1/kind", R"("ranked")"), cut("/polls/1/question")}),
          // The fields pass before any rule runs.
          changes({put("/polls/1/question", R"("")"), put("/polls/1/counts", "[1]")}, "/polls/1/question",
                  "a string outside its bound"),
          set("/polls/0/pollId", R"("p")", "/polls/0/pollId", "a string that does not match its pattern"),
          set("/polls/0/pollId", R"("p-7")", "/polls/0/pollId", "a string that does not match its pattern"),
          set("/polls/0/ballots/0/nominees", json_list(3, nominee)),
          set("/polls/0/ballots/0/nominees", json_list(4, nominee), "/polls/0/ballots/0/nominees",
              "an array outside its bound"),
          set("/polls/0/ballots/0/choices", "[9]", "/polls/0/ballots/0/choices/0",
              "an integer outside its bound"),
      });
}

TEST(GuildSectionsTest, AccoladeRules) {
  // A rule with every parameter, and a cleared rule with none.
  const Json sample = with_header(R"json({
    "rules": [
      {"key": "tier-gold", "kind": "tier", "at": 1767225600, "by": "Aelrin", "gold": 5000000,
       "factionIds": [-1, 72], "presentMinutes": 60, "eventMinutes": 120, "actions": 3,
       "communities": ["Tessary Raiders"], "area": "Molten Core", "label": "Raider", "mapId": 409},
      {"key": "old-meet", "kind": "meet", "at": 1767139200, "cleared": true}
    ]
  })json");
  // A cleared rule may not keep a parameter such as gold or mapId. Clearing the first rule breaks
  // this for several fields at once, yet the answer names only gold. The communities list takes
  // eight entries and refuses nine.
  expect_section("accolade_rules", sample,
                 {
                     set("/rules/1/gold", "1", "/rules/1", "cleared never comes with gold"),
                     set("/rules/1/mapId", "1", "/rules/1", "cleared never comes with mapId"),
                     set("/rules/0/cleared", "true", "/rules/0", "cleared never comes with gold"),
                     set("/rules/0/presentMinutes", "720"),
                     set("/rules/0/communities", json_list(8, R"("x")")),
                     set("/rules/0/communities", json_list(9, R"("x")"), "/rules/0/communities",
                         "an array outside its bound"),
                     // Only the list is bounded, not its texts.
                     set("/rules/0/communities", R"(["", ")" + std::string(300, 'c') + R"("])"),
                 });
}

}  // namespace
}  // namespace tessary::sync::shape::guild_section_cases

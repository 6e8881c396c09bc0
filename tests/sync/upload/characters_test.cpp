/*
 * Checks which characters a member is shown, and under which class name. Each test puts saved
 * records into the engine's reads and standings into the kept install states, and the list comes
 * from joining the two by GUID. The signed-in member, set through the probe, and that member's
 * answers about each install decide which installs count.
 */
#include "sync/upload/characters.h"

#include <gtest/gtest.h>

#include "core/path_key.h"
#include "support/uploads_fixture.h"

namespace tessary::sync::upload {
namespace {

using test::UploadsFixture;

// The match is exact, so another case or a trailing space gives no name.
TEST(ClassNameTest, OnlyTheUpperCaseNamesOfTheTableAreKnown) {
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {"DRUID", "Druid"},      {"HUNTER", "Hunter"},     {"MAGE", "Mage"},
      {"PALADIN", "Paladin"},  {"PRIEST", "Priest"},     {"ROGUE", "Rogue"},
      {"SHAMAN", "Shaman"},    {"WARLOCK", "Warlock"},   {"WARRIOR", "Warrior"},
      {"druid", std::nullopt}, {"Druid", std::nullopt},  {"DEATHKNIGHT", std::nullopt},
      {"", std::nullopt},      {"DRUID ", std::nullopt},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(class_name(text), name) << text;
}

// One read's characters by GUID, each with a record of the given fields.
void set_characters(UploadsFixture& up, const std::string& install_id, const std::string& account,
                    const std::vector<std::pair<std::string, shape::ShapeObject>>& characters) {
  auto state = up.tree.engine->state().lock();
  for (auto& [key, read] : state->reads) {
    // Reads are picked by account, so each install in a test needs an account name of its own.
    if (read.file.account != account) continue;
    // The data is copied and the pointers replaced, so a holder of the earlier SavedData does not
    // see it change.
    auto data = std::make_shared<saved::SavedData>(*read.merged);
    data->install_id = install_id;
    data->characters.clear();
    for (const auto& [guid, record] : characters)
      data->characters[guid] = saved::SavedOwner{shape::ShapeValue(record), {}};
    read.merged = data;
    read.saved = data;
  }
}

TEST(CharactersTest, ListsTheStandingsTheMemberMayActOnSortedByNameThenGuid) {
  UploadsFixture up;
  up.synced({{"i1", test::kRetail, "ONE"}, {"i2", test::kRetail, "TWO"}, {"i3", test::kRetail, "XTHREE"}});
  // Two of these must drop out: g-noname has a standing but no name, and g-unknown has a record
  // but no standing. The class "mage" is not upper case, so g-same1 is listed with a null class.
  set_characters(up, "i1", "ONE",
                 {{"g-held", {{"name", "Zed"}, {"classFile", "MAGE"}}},
                  {"g-linked-elsewhere", {{"name", "Lin"}}},
                  {"g-noname", {{"classFile", "MAGE"}}},
                  {"g-unknown", {{"name", "Nobody"}}},
                  {"g-same1", {{"name", "Ann"}, {"classFile", "mage"}}}});
  // g-linked-elsewhere is held in i1 but linked here, and the link takes it off the list
  // altogether. A classFile that is no text, such as 7, also gives a null class.
  set_characters(up, "i2", "TWO",
                 {{"g-linked-elsewhere", {{"name", "Lin"}}},
                  {"g-same0", {{"name", "Ann"}, {"classFile", 7}}},
                  {"g-taken", {{"name", "Tak"}, {"classFile", "WARRIOR"}}}});
  set_characters(up, "i3", "XTHREE", {{"g-other", {{"name", "Other"}}}});
  state::InstallState one;
  one.characters = {{"g-held", Standing::Held},
                    {"g-linked-elsewhere", Standing::Held},
                    {"g-noname", Standing::Held},
                    {"g-same1", Standing::Declined}};
  state::InstallState two;
  two.characters = {
      {"g-linked-elsewhere", Standing::Linked}, {"g-same0", Standing::Waiting}, {"g-taken", Standing::Taken}};
  state::InstallState three;  // another member's: neither listed nor linking
  // Without this flag the Linked entry below would hide g-held, which i1 holds.
  three.another_member = true;
  three.characters = {{"g-other", Standing::Held}, {"g-held", Standing::Linked}};
  keep_install_state(*up.uploads, "m", "i1", one);
  keep_install_state(*up.uploads, "m", "i2", two);
  keep_install_state(*up.uploads, "m", "i3", three);

  // Both Anns tie on the name, so the GUID puts g-same0 first although it comes from the second
  // install.
  EXPECT_EQ(to_json(characters(*up.uploads)).dump(),
            R"([{"guid":"g-same0","name":"Ann","className":null,"standing":"waiting"},)"
            R"({"guid":"g-same1","name":"Ann","className":null,"standing":"declined"},)"
            R"({"guid":"g-taken","name":"Tak","className":"Warrior","standing":"taken"},)"
            R"({"guid":"g-held","name":"Zed","className":"Mage","standing":"held"}])");

  // Signing out empties the list even though the standings are still kept.
  up.tree.probe->set(std::nullopt);
  EXPECT_TRUE(characters(*up.uploads).empty());
}

TEST(CharactersTest, ASnapshotServesOnlyTheMemberWhoseAnswersChoseIt) {
  UploadsFixture up;
  up.synced({{"i1", test::kRetail, "ONE", {"Ann"}}});
  test::write_file(up.tree.engine->settings_path(),
                   R"({"uploadAnswers": {"m": {"i1": true}, "n": {"i1": false}}})");
  state::InstallState held;
  held.characters = {{"Player-1", Standing::Held}};
  // Both members keep the same held standing, so an empty list for n cannot come from a missing
  // state.
  keep_install_state(*up.uploads, "m", "i1", held);
  keep_install_state(*up.uploads, "n", "i1", held);
  // Taken while m is signed in. The later calls pass this same snapshot and change only the
  // member.
  const SyncedSnapshot of_m = synced_snapshot(*up.tree.engine);
  ASSERT_EQ(of_m.uid, "m");

  EXPECT_EQ(characters(*up.uploads, of_m).size(), 1u);
  up.tree.probe->set("n");  // n never answered i1 as theirs
  EXPECT_TRUE(characters(*up.uploads, of_m).empty());
  up.tree.probe->set(std::nullopt);
  EXPECT_TRUE(characters(*up.uploads, of_m).empty());
}

}  // namespace
}  // namespace tessary::sync::upload

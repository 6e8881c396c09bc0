/*
 * Checks how sim requests found in saved data are taken, refused or left for later. Each test
 * builds a read in memory, hands it to take_saved_requests with a fixed time, then looks at the
 * returned requests, the log entries and chatlog.json in a temporary folder. A taken request
 * becomes pending in the shared ChatLogState, and a refused one is noted seen in the file, so both
 * stay quiet when the same read comes again. The table covers single records; the tests after it
 * cover unknown characters, order across reads, and how often records are parsed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "support/sim_codes.h"
#include "support/temp_dir.h"
#include "sync/chat/chatlog.h"

namespace tessary::sync::chatlog::saved_requests_cases {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The time is passed into each call, so the ages in the table are exact to the second.
constexpr std::int64_t kNow = 1'800'000'000;

// The key serves as the request id in the cases below. Unless a case sets the time, the request is
// 60 seconds old, well inside the 24 hours allowed.
std::string payload_for(std::string_view key, std::int64_t asked_at = kNow - 60) {
  return test::sealed_request(key, static_cast<std::uint64_t>(asked_at));
}

// The default `by` is the one character that data_with adds; another id makes a record whose
// character is unknown.
saved::SavedRecord record(nlohmann::json fields, std::string by = "Player-1-0A") {
  return saved::SavedRecord{"r", std::move(by), 1, fields.dump()};
}

// With `named` false the character still exists but has no name to fall back on, which is a
// different case from an unknown character.
saved::SavedData data_with(std::vector<saved::SavedRecord> records, bool named = true) {
  saved::SavedData data;
  shape::ShapeObject character;
  if (named) character.insert_or_assign("name", shape::ShapeValue("Aelrin"));
  character.insert_or_assign("classFile", shape::ShapeValue("MAGE"));
  data.characters["Player-1-0A"].record = shape::ShapeValue(std::move(character));
  data.streams["sim_request"] = std::move(records);
  return data;
}

// An absent `taken` means that nothing may be returned, while an empty text is a requester like
// any other. An absent `logged` means that nothing may be logged at any level.
struct SavedCase {
  std::string name;
  nlohmann::json fields;
  bool named = true;                       // the record's character has a text "name"
  std::optional<std::string> taken = {};   // the requester of the request answered
  std::optional<std::string> logged = {};  // the info line
  bool seen = false;                       // noted seen
};

// Each row gets its own folder and state, so a chatlog.json found afterwards was written by that
// row.
class SavedRequestsTest : public ::testing::TestWithParam<SavedCase> {
 protected:
  test::TempDir dir;
  std::shared_ptr<platform::disk::Disk> disk = std::make_shared<platform::disk::SystemDisk>();
  ChatLogState state{dir / "chatlog.json", disk};
};

TEST_P(SavedRequestsTest, TakesChecksOrPassesOver) {
  const SavedCase& c = GetParam();
  const saved::SavedData data = data_with({record(c.fields)}, c.named);
  const saved::SavedData* reads[] = {&data};
  log::Capture capture;
  auto found = take_saved_requests(state, reads, kNow);
  // This asks whether there is a value, not whether the text is filled, so the row that expects ""
  // goes this way too.
  if (c.taken) {
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].requester, *c.taken);
    EXPECT_TRUE(found[0].from_saved);
    EXPECT_EQ(found[0].payload.name, "Target");
    // The request has to be pending by the time the call returns; that is what holds it back at
    // the second call below.
    EXPECT_TRUE(lock_state(state)->pending.contains(found[0].request_id));
  } else {
    EXPECT_THAT(found, IsEmpty());
  }
  if (c.logged) {
    EXPECT_TRUE(capture.contains(log::Level::Info, kLogTarget, *c.logged)) << *c.logged;
  } else {
    EXPECT_THAT(capture.entries(), IsEmpty());
  }
  // In these rows only a refusal writes the file. A taken request is not seen yet, and an ignored
  // record leaves no trace at all.
  const bool written = fs::exists(dir / "chatlog.json");
  EXPECT_EQ(written, c.seen);
  if (c.seen) {
    EXPECT_EQ(parse(test::read_file(dir / "chatlog.json")).value().seen.size(), 1u);
  }
  // Found again at the next call, nothing new happens.
  EXPECT_THAT(take_saved_requests(state, reads, kNow + 5), IsEmpty());
}

// A text characterName wins even when it is empty; a missing or non-text one gives way to the
// character's own name. An age of 86,399 s is taken and one of 86,400 s is passed over. That last
// row also has no name, yet its log line speaks of the age, so the age is looked at before the
// requester.
INSTANTIATE_TEST_SUITE_P(
    Cases, SavedRequestsTest,
    ::testing::Values(
        SavedCase{"taken_with_its_character_name",
                  {{"requestId", "K00001"}, {"payload", payload_for("K00001")}, {"characterName", "Brannoc"}},
                  true,
                  "Brannoc"},
        SavedCase{"numeric_id_ignored", {{"requestId", 123456}, {"payload", payload_for("K00001")}}},
        SavedCase{"missing_payload_ignored", {{"requestId", "K00001"}}},
        SavedCase{"eleven_pieces_malformed",
                  {{"requestId", "K00001"}, {"payload", test::seal("K00001", "1.2.3.4.5.6.7.8.9.10")}},
                  true,
                  {},
                  "sim request K00001 dropped: Malformed",
                  true},
        SavedCase{"seven_character_id_malformed",
                  {{"requestId", "K000012"}, {"payload", payload_for("K000012")}},
                  true,
                  {},
                  "sim request K000012 dropped: Malformed",
                  true},
        SavedCase{"wrong_check_character",
                  {{"requestId", "K00001"},
                   {"payload",
                    [] {
                      std::string p = payload_for("K00001");
                      // A '0' becomes '1' and anything else becomes '0', so the last character
                      // surely differs. The body in front of it stays whole, which makes the
                      // answer Checksum rather than Malformed.
                      p.back() = p.back() == '0' ? '1' : '0';
                      return p;
                    }()}},
                  true,
                  {},
                  "sim request K00001 dropped: Checksum",
                  true},
        SavedCase{"name_of_the_character",
                  {{"requestId", "K00001"}, {"payload", payload_for("K00001")}},
                  true,
                  "Aelrin"},
        SavedCase{"no_requester",
                  {{"requestId", "K00001"}, {"payload", payload_for("K00001")}, {"characterName", 5}},
                  false,
                  {},
                  "sim request K00001 dropped: no character asked it",
                  true},
        SavedCase{"empty_character_name_goes_on",
                  {{"requestId", "K00001"}, {"payload", payload_for("K00001")}, {"characterName", ""}},
                  true,
                  ""},
        SavedCase{"asked_86399_s_ago_taken",
                  {{"requestId", "K00001"}, {"payload", payload_for("K00001", kNow - 86'399)}},
                  true,
                  "Aelrin"},
        SavedCase{"asked_86400_s_ago_passed_over",
                  {{"requestId", "K00001"}, {"payload", payload_for("K00001", kNow - 86'400)}},
                  false,
                  {},
                  "sim request K00001 passed over: asked over 24 hours ago",
                  true}),
    [](const auto& info) { return info.param.name; });

// The record is complete and even names its requester, but its character is not in the read. It
// must not be noted seen, or it would be lost once the character turns up.
TEST(SavedRequestsCharacterTest, RecordOfAnUnknownCharacterIsLookedAtAgainLater) {
  test::TempDir dir;
  ChatLogState state(dir / "chatlog.json", std::make_shared<platform::disk::SystemDisk>());
  saved::SavedData data = data_with(
      {record({{"requestId", "K00001"}, {"payload", payload_for("K00001")}, {"characterName", "Aelrin"}},
              "Player-1-0B")});
  const saved::SavedData* reads[] = {&data};
  EXPECT_THAT(take_saved_requests(state, reads, kNow), IsEmpty());
  EXPECT_FALSE(fs::exists(dir / "chatlog.json"));
  data.characters["Player-1-0B"] = data.characters["Player-1-0A"];
  EXPECT_THAT(take_saved_requests(state, reads, kNow), testing::SizeIs(1));
}

TEST(SavedRequestsCharacterTest, ReadsAndRecordsInOrderAndOnceAcrossBothWays) {
  test::TempDir dir;
  ChatLogState state(dir / "chatlog.json", std::make_shared<platform::disk::SystemDisk>());
  const saved::SavedData first =
      data_with({record({{"requestId", "K00002"}, {"payload", payload_for("K00002")}}),
                 record({{"requestId", "K00001"}, {"payload", payload_for("K00001")}})});
  const saved::SavedData second =
      data_with({record({{"requestId", "K00003"}, {"payload", payload_for("K00003")}}),
                 record({{"requestId", "K00002"}, {"payload", payload_for("K00002")}})});
  // A read without streams or characters stands in the middle to show that the reads after it are
  // still looked at.
  const saved::SavedData empty;
  // K00003 was heard in the chat log first and finished.
  mark_seen(state, "K00003", kNow);
  const saved::SavedData* reads[] = {&first, &empty, &second};
  std::vector<std::string> ids;
  for (const auto& request : take_saved_requests(state, reads, kNow)) ids.push_back(request.request_id);
  // The order is that of the reads and of the records inside them, not of the ids. K00002 is in
  // both reads and comes out once; K00003 was marked seen above.
  EXPECT_THAT(ids, ElementsAre("K00002", "K00001"));
  // Saved requests have no place in a log: nothing is held for them.
  EXPECT_THAT(parse(test::read_file(dir / "chatlog.json")).value().files, IsEmpty());
}

// The watch hands the same reads over every 2 s; the records of one whose
// digest and characters are unchanged are not turned into values again.
TEST(SavedRequestsCharacterTest, ARecordsReadIsParsedOnceWhileItsDigestStays) {
  test::TempDir dir;
  ChatLogState state(dir / "chatlog.json", std::make_shared<platform::disk::SystemDisk>());
  // The second record belongs to a character not in the read yet, so it is parsed but cannot be
  // taken.
  saved::SavedData data =
      data_with({record({{"requestId", "K00001"}, {"payload", payload_for("K00001")}}),
                 record({{"requestId", "K00002"}, {"payload", payload_for("K00002")}}, "Player-1-0B")});
  const auto parses = [&] { return lock_state(state)->saved_parses; };
  // The look points at `data`, so the change to its characters below shows through the same look
  // while the digest stays "digest-1".
  const SavedLook looks[] = {{&data, "digest-1"}};
  EXPECT_THAT(take_saved_requests(state, looks, kNow), testing::SizeIs(1));
  // Both records count, also the one that was left for later.
  EXPECT_EQ(parses(), 2u);
  EXPECT_THAT(take_saved_requests(state, looks, kNow + 2), IsEmpty());
  EXPECT_EQ(parses(), 2u) << "the same read was parsed again";

  // The same file restricted to another set of characters is another read:
  // the record whose character was missing is taken now.
  data.characters["Player-1-0B"] = data.characters["Player-1-0A"];
  // K00001 is pending already, so the one request taken is K00002. Both records are parsed again,
  // which brings the count from 2 to 4.
  EXPECT_THAT(take_saved_requests(state, looks, kNow + 4), testing::SizeIs(1));
  EXPECT_EQ(parses(), 4u);
  // A new digest alone forces another parse of the same data, but both requests are known by now
  // and nothing is taken.
  const SavedLook changed[] = {{&data, "digest-2"}};
  EXPECT_THAT(take_saved_requests(state, changed, kNow + 6), IsEmpty());
  EXPECT_EQ(parses(), 6u);
}

}  // namespace
}  // namespace tessary::sync::chatlog::saved_requests_cases

/*
 * Checks the text form of the upload state, the in-place copy between two states, and the loading
 * and saving of the file on disk. The state is nested by member and then by install, and one
 * golden text with a matching in-memory value anchors the serialize, parse, load and save tests.
 * Disk tests work in a temporary folder, and failures are brought about by a file system that
 * answers chosen calls with an error code. Loading gives an empty state and logs warnings when the
 * file cannot be used, whereas saving hands its error back to the caller. The last test covers how
 * a single standing is read.
 */
#include "sync/state/state_file.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/disk_faults.h"
#include "support/log_print.h"
#include "support/temp_dir.h"
#include "sync/state/standing.h"

namespace tessary::sync::state {
namespace {

namespace fs = std::filesystem;
using test::FaultyFileSystem;
using test::FsCall;
using test::FsOp;
using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Every field set, keys that need byte ordering, an escape and a zero time.
constexpr std::string_view kGolden = R"({
  "Member-1": {
    "Install-B": {
      "anchor": {
        "seq": 42,
        "id": "rec-42"
      },
      "path": "/home/p/World of Warcraft/_retail_/WTF/Account/ACC/SavedVariables/Sempral.lua",
      "sent": {
        "snap:a": 1700000000
      },
      "refused": {
        "rec-7": 7
      },
      "pending": {
        "rec-9": 9
      },
      "accepted": {
        "rec-1": 1,
        "rec-2": -2
      },
      "pendingSnapshots": {
        "snap:b": 1700000001
      },
      "lastUploadAt": 0,
      "rejectedSent": "0123abcd",
      "anotherMember": true,
      "tooLarge": {
        "snap:c": 3
      },
      "tooLargeRecords": {
        "rec-big": 9223372036854775807
      },
      "characters": {
        "Player-1-0001": "linked",
        "Player-1-0002": "held",
        "Player-1-0003": "waiting",
        "Player-1-0004": "declined",
        "Player-1-0005": "taken"
      }
    },
    "install-a": {
      "anchor": null,
      "sent": {},
      "refused": {},
      "pending": {},
      "rejectedSent": "quote \" and line\nbreak"
    }
  },
  "member-2": {}
})";

// Mirrors the "Install-B" entry of the golden text field by field, so a change to one needs the
// same change in the other.
InstallState full_state() {
  InstallState state;
  state.anchor = Anchor{42, "rec-42"};
  state.path = fs::path("/home/p/World of Warcraft/_retail_/WTF/Account/ACC/SavedVariables/Sempral.lua");
  state.sent = {{"snap:a", 1700000000}};
  state.refused = {{"rec-7", 7}};
  state.pending = {{"rec-9", 9}};
  state.accepted = {{"rec-1", 1}, {"rec-2", -2}};
  state.pending_snapshots = {{"snap:b", 1700000001}};
  // Zero is a set value here, not an absent one, and so it must appear in the text.
  state.last_upload_at = 0;
  state.rejected_sent = "0123abcd";
  state.another_member = true;
  state.too_large = {{"snap:c", 3}};
  // The largest signed 64-bit number, to show that it passes through without loss.
  state.too_large_records = {{"rec-big", 9223372036854775807}};
  state.characters = {{"Player-1-0001", Standing::Linked},
                      {"Player-1-0002", Standing::Held},
                      {"Player-1-0003", Standing::Waiting},
                      {"Player-1-0004", Standing::Declined},
                      {"Player-1-0005", Standing::Taken}};
  return state;
}

UploadState golden_state() {
  InstallState plain;
  plain.rejected_sent = "quote \" and line\nbreak";
  return {{"Member-1", {{"install-a", plain}, {"Install-B", full_state()}}}, {"member-2", {}}};
}

TEST(StateFileTest, TheGoldenFileRoundTripsByteForByte) {
  EXPECT_EQ(serialize(golden_state()), kGolden);
  auto parsed = parse(kGolden);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, golden_state());
  // Serializing the parsed value as well shows that a file read and saved without changes stays
  // identical.
  EXPECT_EQ(serialize(*parsed), kGolden);
}

TEST(StateFileTest, EmptyMapsAndDefaultInstalls) {
  EXPECT_EQ(serialize({}), "{}");
  auto empty = parse("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto defaults = parse(R"({"m": {"i": {}}})");
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_EQ(defaults->at("m").at("i"), InstallState{});
  // The anchor and the sent, refused and pending maps are written even when they hold nothing; the
  // remaining fields are left out until they have something to say.
  EXPECT_EQ(serialize(*defaults), R"({
  "m": {
    "i": {
      "anchor": null,
      "sent": {},
      "refused": {},
      "pending": {}
    }
  }
})");
}

TEST(StateFileTest, WhatIsWrittenOnlyWhenSet) {
  InstallState state;
  // A false flag is dropped from the text, while a zero time set on the next line is kept.
  state.another_member = false;
  state.last_upload_at = 0;
  const std::string text = serialize({{"m", {{"i", state}}}});
  EXPECT_THAT(text, HasSubstr("\"lastUploadAt\": 0"));
  EXPECT_THAT(text, Not(HasSubstr("anotherMember")));
}

TEST(StateFileTest, AnArrayAnchorIsReadAndWrittenBackAsAnObject) {
  // The anchor may come as a pair of seq and id, but it is only written as an object. The unknown
  // field is skipped however deeply it nests, and it is gone after the next write.
  auto parsed = parse(R"({"m": {"i": {"anchor": [5, "rec-5"], "extra": {"deep": [1, {"x": 2}]}}}})");
  ASSERT_TRUE(parsed) << parsed.error();
  const InstallState& state = parsed->at("m").at("i");
  EXPECT_EQ(state.anchor, (Anchor{5, "rec-5"}));
  const std::string text = serialize(*parsed);
  EXPECT_THAT(text, HasSubstr("\"anchor\": {\n        \"seq\": 5,\n        \"id\": \"rec-5\"\n      }"));
  EXPECT_THAT(text, Not(HasSubstr("extra")));
}

TEST(StateFileTest, TheUpperLevelsKeepTheLastOfARepeatedKey) {
  // A later entry replaces the earlier one whole and is not merged with it: m2 ends up with k
  // alone, without j. Inside an install the rule is stricter, and a repeated field is an error.
  auto parsed = parse(R"({"m": {"i": {"lastUploadAt": 1}, "i": {"lastUploadAt": 2}},
                          "m2": {"j": {}}, "m2": {"k": {}}})");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->at("m").at("i").last_upload_at, 2);
  EXPECT_EQ(parsed->at("m2").size(), 1u);
  EXPECT_TRUE(parsed->at("m2").contains("k"));
}

TEST(StateFileTest, BadFilesAreRefusedWithTheReadersMessage) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Only part of each message is compared, so the wording around it is free to differ.
  // 9223372036854775808 is one more than a signed 64-bit number can hold. In the second case the
  // unknown field is passed over and the missing seq is what gets reported. "not json" fails at
  // column 2 because its n could still have begun null.
  const std::vector<Case> cases = {
      {R"({"m": {"i": {"anchor": {"seq": 1}}}})", "missing field `id`"},
      {R"({"m": {"i": {"anchor": {"id": "x", "other": 1}}}})", "missing field `seq`"},
      {R"({"m": {"i": {"sent": {}, "sent": {}}}})", "duplicate field `sent`"},
      {R"({"m": {"i": {"anchor": {"seq": 1, "seq": 2, "id": "x"}}}})", "duplicate field `seq`"},
      {R"({"m": {"i": {"characters": {"g": "friendly"}}}})",
       "unknown variant `friendly`, expected one of `linked`, `held`, `waiting`, `declined`, `taken`"},
      {R"({"m": {"i": {"anchor": [5]}}})", "invalid length 1"},
      {R"({"m": {"i": {"sent": {"k": 1.5}}}})", "invalid type: floating point"},
      {R"({"m": {"i": {"sent": {"k": 9223372036854775808}}}})", "invalid value: integer"},
      {R"({"m": {"i": {"anotherMember": "yes"}}})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"m": {"i": []}})", "invalid type: sequence"},
      {R"([])", "invalid type: sequence"},
      {R"({"m": {"i": {}}} x)", "at line 1"},
      {"not json", "at line 1 column 2"},
      {"", "at line 1"},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_THAT(parsed.error(), HasSubstr(c.message)) << c.text;
  }
}

TEST(StateFileTest, ADuplicateFieldNamesItsLine) {
  auto parsed = parse("{\"m\": {\"i\": {\n  \"refused\": {},\n  \"refused\": {}}}}");
  ASSERT_FALSE(parsed);
  EXPECT_THAT(parsed.error(), StartsWith("duplicate field `refused` at line 3"));
}

TEST(StateFileTest, KeysComeOutInByteOrder) {
  // The bytes compare as unsigned: B is 0x42, a is 0x61, b is 0x62 and the accented letter starts
  // with 0xC3. Compared as signed values, that last key would come first.
  UploadState state = {{"m", {{"b", {}}, {"a", {}}, {"B", {}}, {"\xC3\xA9", {}}}}};
  const std::string text = serialize(state);
  // The quotes and the opening brace are part of the search, so a letter inside some field name
  // cannot match.
  const auto at = [&](std::string_view key) { return text.find("\"" + std::string(key) + "\": {"); };
  EXPECT_LT(at("B"), at("a"));
  EXPECT_LT(at("a"), at("b"));
  EXPECT_LT(at("b"), at("\xC3\xA9"));
}

TEST(StateFileTest, APathThatIsNotUtf8IsWrittenAsItsText) {
  InstallState state;
  state.path = fs::path("/saved/\xFF.lua");
  const std::string text = serialize({{"m", {{"i", state}}}});
  // The byte 0xFF cannot stand in UTF-8, so it is written as the replacement character U+FFFD,
  // whose three bytes are EF BF BD.
  EXPECT_THAT(text, HasSubstr("\"path\": \"/saved/\xEF\xBF\xBD.lua\""));
  EXPECT_TRUE(parse(text));
}

// Every text the file holds is written as the JSON library writes it, so a
// file written before reads and compares the same.
TEST(StateFileTest, TextsAreWrittenAsTheJsonLibraryWritesThem) {
  using namespace std::string_literals;
  // The s suffix keeps the text going past its embedded NUL, where a plain literal would be cut
  // off on conversion. The last five are invalid UTF-8: a stray byte, a sequence cut off at the
  // end, one cut off by another character, an overlong form and an encoded surrogate.
  const std::vector<std::string> texts = {
      "",
      "rec:00ff00ff00ff00ff",
      "quote \" and back\\slash / slash",
      "nul \0 and \x01 \x1f \x7f"s,
      "\b\f\n\r\t",
      "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80",
      "bad \xFF byte",
      "cut \xC3",
      "cut \xC3(then",
      "overlong \xC0\x80",
      "surrogate \xED\xA0\x80",
  };
  for (const std::string& text : texts) {
    using Ordered = nlohmann::ordered_json;
    // Dumped on one line with non-ASCII characters left as they are. The replace handler is needed
    // because the library's default is to throw on invalid UTF-8.
    const std::string as_json = Ordered(text).dump(-1, ' ', false, Ordered::error_handler_t::replace);
    InstallState state;
    state.anchor = Anchor{1, text};
    // The tilde sorts after the first byte of each text above, so the second entry comes last and
    // one expected layout fits them all.
    state.accepted = {{text, 5}, {"~last", 6}};
    state.rejected_sent = text;
    state.characters = {{text, Standing::Held}};
    // Doubled braces stand for single ones in the format string, and {0} puts the same encoded
    // text into each place where a key or a string value can appear.
    const std::string expected = fmt::format(R"({{
  {0}: {{
    {0}: {{
      "anchor": {{
        "seq": 1,
        "id": {0}
      }},
      "sent": {{}},
      "refused": {{}},
      "pending": {{}},
      "accepted": {{
        {0}: 5,
        "~last": 6
      }},
      "rejectedSent": {0},
      "characters": {{
        {0}: "held"
      }}
    }}
  }}
}})",
                                             as_json);
    EXPECT_EQ(serialize({{text, {{text, state}}}}), expected) << as_json;
  }
}

TEST(StateFileTest, AssignMakesTheStatesEqualAndKeepsTheEntriesBothHold) {
  InstallState changed = full_state();
  changed.anchor.reset();
  changed.path.reset();
  // Against the full state, snap:a must change its number in place while snap:0 and snap:z come or
  // go, depending on the direction of the copy.
  changed.sent = {{"snap:0", 1}, {"snap:a", 2}, {"snap:z", 3}};  // added on both sides, one changed
  changed.refused.clear();
  changed.accepted = {{"rec-0", 0}, {"rec-2", 2}, {"rec-3", 3}};  // first gone, middle changed, last added
  changed.characters = {{"Player-1-0003", Standing::Taken}};
  InstallState plain;
  plain.rejected_sent = "x";
  struct Case {
    const char* name;
    InstallState kept;
    InstallState from;
  };
  const std::vector<Case> cases = {
      {"empty from full", {}, full_state()},        {"full from empty", full_state(), {}},
      {"full from changed", full_state(), changed}, {"changed from full", changed, full_state()},
      {"plain from full", plain, full_state()},     {"full from itself", full_state(), full_state()},
  };
  // Each case is taken by value because assign changes its first argument.
  for (Case c : cases) {
    assign(c.kept, c.from);
    EXPECT_EQ(c.kept, c.from) << c.name;
  }

  InstallState kept = full_state();
  // Remembers the address of the map entry, not just its value. rec-2 is in both states, so assign
  // has to update that entry from -2 to 2 where it lies; erasing it and adding it again would
  // leave this pointer dangling.
  const auto* shared = &*kept.accepted.find("rec-2");
  assign(kept, changed);
  EXPECT_EQ(&*kept.accepted.find("rec-2"), shared);
  EXPECT_EQ(shared->second, 2);
}

// ---- Loading and saving ---------------------------------------------------------

std::vector<fs::path> kept_copies(const fs::path& folder) {
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("state.json.bad-")) kept.push_back(entry.path());
  }
  return kept;
}

TEST(StateFileLoadTest, AMissingFileIsEmptyAndSilent) {
  TempDir dir;
  platform::disk::SystemDisk disk;
  // Capturing starts before the load, so a warning about the missing file would show up here.
  log::Capture capture;
  EXPECT_TRUE(load(dir / "state.json", disk).empty());
  EXPECT_TRUE(capture.entries().empty());
}

TEST(StateFileLoadTest, AGoodFileLoads) {
  TempDir dir;
  write_file(dir / "state.json", kGolden);
  platform::disk::SystemDisk disk;
  EXPECT_EQ(load(dir / "state.json", disk), golden_state());
}

TEST(StateFileLoadTest, AnUnparsableFileIsKeptBesideItselfAndLoadsEmpty) {
  const std::vector<std::string_view> bad = {
      R"({"m": {"i": {"anchor": {"seq": 1}}}})",
      R"({"m": {"i": {"sent": {}, "sent": {}}}})",
      R"({"m": {"i": {"characters": {"g": {"friend": null}}}}})",
  };
  // A single bad field makes the whole state load as empty; no part of the file is salvaged. Each
  // text gets its own folder, so exactly one copy is expected each time.
  for (std::string_view text : bad) {
    TempDir dir;
    write_file(dir / "state.json", text);
    platform::disk::SystemDisk disk;
    log::Capture capture;
    EXPECT_TRUE(load(dir / "state.json", disk).empty()) << text;
    const auto kept = kept_copies(dir.path());
    ASSERT_EQ(kept.size(), 1u) << text;
    EXPECT_EQ(read_file(kept[0]), text);
    struct stat facts {};
    ASSERT_EQ(::stat(kept[0].c_str(), &facts), 0);
    // The mask strips the file type bits and leaves the permissions; 0600 lets only the owner read
    // and write the copy.
    EXPECT_EQ(facts.st_mode & 0777, 0600u);
    const auto lines = test::logged_lines(capture);
    // The reason for the failure is logged first, then the name of the copy.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0],
                StartsWith("[WARN][tessary_lib::sync::state] state.json could not be read, so uploads "
                           "start afresh: "));
    EXPECT_EQ(lines[1],
              "[WARN][tessary_lib::sync::state] the unreadable state.json was kept as " + kept[0].string());
  }
}

TEST(StateFileLoadTest, ASecondUnreadableFileIsKeptBesideTheFirst) {
  TempDir dir;
  platform::disk::SystemDisk disk;
  write_file(dir / "state.json", "broken");
  load(dir / "state.json", disk);
  write_file(dir / "state.json", "broken again");
  load(dir / "state.json", disk);
  // Two copies unless the second fell into the next second; either way nothing is lost.
  const auto kept = kept_copies(dir.path());
  ASSERT_EQ(kept.size(), 2u);
  std::vector<std::string> contents;
  for (const fs::path& path : kept) contents.push_back(read_file(path));
  // Directory order is unspecified, so the contents are matched in any order.
  EXPECT_THAT(contents, ::testing::UnorderedElementsAre("broken", "broken again"));
}

TEST(StateFileLoadTest, AFailedKeepIsLoggedAndLoadingGoesOn) {
  TempDir dir;
  write_file(dir / "state.json", "broken");
  // A returned error code makes the call fail, and nullopt lets it through. Only opening the copy
  // fails here, so state.json itself is still read and found to be broken.
  FaultyFileSystem files([](const FsCall& call) -> std::optional<int> {
    if (call.op == FsOp::Open && call.path.filename().string().find("bad-") != std::string::npos)
      return ENOSPC;
    return std::nullopt;
  });
  test::ManualClock clock;
  platform::disk::SystemDisk disk(files, clock);
  log::Capture capture;
  EXPECT_TRUE(load(dir / "state.json", disk).empty());
  const auto lines = test::logged_lines(capture);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1],
              StartsWith("[WARN][tessary_lib::sync::state] the unreadable state.json could not be kept: "));
  // With no copy made, the unreadable original has to stay in place, as it is the only one left.
  EXPECT_EQ(read_file(dir / "state.json"), "broken");
}

TEST(StateFileLoadTest, AReadErrorOtherThanNotFoundWarnsThatItCouldNotBeOpened) {
  TempDir dir;
  write_file(dir / "state.json", kGolden);
  FaultyFileSystem files([](const FsCall& call) -> std::optional<int> {
    // The name is matched exactly and the text on disk is good, so the refused open is the only
    // possible cause of the empty result.
    if (call.op == FsOp::Open && call.path.filename() == "state.json") return EACCES;
    return std::nullopt;
  });
  test::ManualClock clock;
  platform::disk::SystemDisk disk(files, clock);
  log::Capture capture;
  EXPECT_TRUE(load(dir / "state.json", disk).empty());
  const auto lines = test::logged_lines(capture);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0],
              StartsWith("[WARN][tessary_lib::sync::state] state.json could not be opened, so uploads "
                         "start afresh: "));
  // No copy is set aside, since the contents were never read and so never found to be bad. That is
  // also why there is one warning and not two.
  EXPECT_TRUE(kept_copies(dir.path()).empty());
}

TEST(StateFileSaveTest, WritesTheFilePrivatelyAndLoadsItBack) {
  TempDir dir;
  platform::disk::SystemDisk disk;
  ASSERT_TRUE(save(dir / "state.json", disk, golden_state()));
  EXPECT_EQ(read_file(dir / "state.json"), kGolden);
  struct stat facts {};
  ASSERT_EQ(::stat((dir / "state.json").c_str(), &facts), 0);
  // The saved state is readable and writable by its owner alone, like the copies of unreadable
  // files.
  EXPECT_EQ(facts.st_mode & 0777, 0600u);
  EXPECT_EQ(load(dir / "state.json", disk), golden_state());
}

TEST(StateFileSaveTest, ARefusedWriteAnswersTheErrorAndLeavesTheOldFileWhole) {
  TempDir dir;
  write_file(dir / "state.json", kGolden);
  FaultyFileSystem files([](const FsCall& call) -> std::optional<int> {
    // Opening still works and only writing fails, as on a full disk. Truncating state.json before
    // writing to it would therefore lose the old text.
    if (call.op == FsOp::Write) return ENOSPC;
    return std::nullopt;
  });
  test::ManualClock clock;
  platform::disk::SystemDisk disk(files, clock);
  // Saves an empty state, whose text would be "{}", so any trace of the new contents would differ
  // from the golden text checked at the end.
  auto saved = save(dir / "state.json", disk, {});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().os_code, ENOSPC);
  EXPECT_EQ(read_file(dir / "state.json"), kGolden);
}

TEST(StandingTest, ReadsTheNameOrAnObjectNamingIt) {
  using nlohmann::json;
  struct Case {
    json value;
    std::optional<Standing> standing;
  };
  // A standing is either its exact lower-case name or an object with that name as its one key and
  // null as its value. A different case, a value other than null, a second key or an empty object
  // is refused.
  const std::vector<Case> cases = {
      {json("held"), Standing::Held},
      {json::parse(R"({"taken": null})"), Standing::Taken},
      {json("Held"), std::nullopt},
      {json::parse(R"({"taken": 1})"), std::nullopt},
      {json::parse(R"({"taken": null, "held": null})"), std::nullopt},
      {json::parse(R"({})"), std::nullopt},
      {json(3), std::nullopt},
      {json(nullptr), std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = read_standing(c.value);
    // Turns a failed read into nullopt, so that good and bad inputs can share one comparison.
    EXPECT_EQ(read ? std::optional<Standing>(*read) : std::nullopt, c.standing) << c.value.dump();
  }
  EXPECT_EQ(standing_name(Standing::Declined), "declined");
  auto text = read_standing_text(R"({"waiting": null})");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, Standing::Waiting);
  // The text reader expects JSON, and a bare word without quotes is not JSON, even when it spells
  // a known name.
  EXPECT_FALSE(read_standing_text("waiting"));
}

}  // namespace
}  // namespace tessary::sync::state

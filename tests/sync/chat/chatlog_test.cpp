/*
 * Tests how new lines of a chat log are searched for sim requests, and how chatlog.json remembers
 * what was read. The main group writes a log in a temporary folder, calls read() and compares the
 * ids returned and the file kept. Replacing state by fresh_state() plays a restart, since the new
 * state is given nothing but the path of chatlog.json and the disk. Faults and file swaps come in
 * through a FaultyFileSystem under the disk, so a test that uses one builds the disk first and the
 * state after it. Further tests cover the file's format, file times and the offer to trim a large
 * log.
 */
#include "sync/chat/chatlog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/path_key.h"
#include "platform/log.h"
#include "support/disk_faults.h"
#include "support/sim_codes.h"
#include "support/temp_dir.h"
#include "sync/chat/requests.h"

namespace tessary::sync::chatlog {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Unix seconds. Ages in the tests are offsets from this fixed time, so the limits can be hit to
// the second.
constexpr std::int64_t kNow = 1'800'000'000;
const std::vector<std::string> kNames = {"Aelrin", "Brannoc"};

// The log lines of one request, each ending "\n".
std::string request_text(std::string_view key, std::int64_t asked_at = kNow - 60, int parts = 1,
                         std::string_view speaker = "Aelrin", std::string_view end = "\n") {
  // A request of several parts gives one line for each part, which lets a test split the text at
  // the first "\n" and deliver the parts in separate readings.
  std::string text;
  for (const std::string& line :
       test::code_lines(test::to_whisper_head(speaker), key,
                        test::sealed_request(key, static_cast<std::uint64_t>(asked_at)), parts))
    text += line + std::string(end);
  return text;
}

std::string chat_line(std::size_t length) {
  std::string line = "12/14 19:35:11.123  [Trade] Mirelle: ";
  // The result is length bytes long, the "\n" included, which is what the offset checks count on.
  // The opening text takes 37 bytes, so 38 is the least: chat_line(100) gives 99 + 1 bytes, while
  // chat_line(10) gives 37 + 1.
  line.resize(std::max(length, line.size() + 1) - 1, 'x');
  return line + "\n";
}

std::vector<std::string> ids(const std::vector<sim_kind::SimRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& request : requests) out.push_back(request.request_id);
  return out;
}

// The helpers are public because the reader table's steps are plain lambdas that get the fixture
// from outside. dir and disk are declared before state, whose initializer uses both.
class ChatLogTest : public ::testing::Test {
 public:
  fs::path folder() const { return dir / "World of Warcraft" / "_classic_"; }
  fs::path log() const { return folder() / "Logs" / "WoWChatLog.txt"; }
  fs::path kept_file() const { return dir / "chatlog.json"; }

  void append(std::string_view text) {
    fs::create_directories(log().parent_path());
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before the next reading.
    std::ofstream(log(), std::ios::binary | std::ios::app) << text;
  }
  void replace(std::string_view text) {
    fs::remove(log());
    append(text);
  }
  // Another file put in the log's place; the old one lives until the rename,
  // so the new one cannot take its inode.
  void swap_in(std::string_view text) {
    const fs::path next = log().parent_path() / "next.txt";
    test::write_file(next, text);
    fs::rename(next, log());
  }

  // Takes whatever disk is set at that moment: after assigning a new disk, call this again, or the
  // old state goes on using the old one.
  std::shared_ptr<ChatLogState> fresh_state() { return std::make_shared<ChatLogState>(kept_file(), disk); }

  std::vector<std::string> read(std::string_view member = "m1", std::int64_t now = kNow) {
    return ids(read_new_lines(*state, folder(), member, kNames, now));
  }

  // What is on the disk, not what the state holds in memory. The two differ while a place read to
  // waits to be written.
  Kept kept() { return parse(test::read_file(kept_file())).value(); }

  test::TempDir dir;
  std::shared_ptr<platform::disk::Disk> disk = std::make_shared<platform::disk::SystemDisk>();
  std::shared_ptr<ChatLogState> state = fresh_state();
};

// ---- The reader -----------------------------------------------------------------

struct ReaderCase {
  std::string name;
  std::function<void(ChatLogTest&)> before;  // writes the log (and may read it once)
  std::vector<std::string> found;            // by the reading under test
  std::int64_t now = kNow;
};

// Each case prepares the log in before, and one more reading at the case's now is compared with
// found. Requests taken by a reading inside before are not part of found.
class ReaderTableTest : public ChatLogTest, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(ReaderTableTest, FindsWhatTheLogHolds) {
  GetParam().before(*this);
  EXPECT_EQ(read("m1", GetParam().now), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    Reader, ReaderTableTest,
    ::testing::Values(
        ReaderCase{"new_short_log_read_whole_with_its_first_line",
                   [](ChatLogTest& t) { t.append(request_text("K00001") + chat_line(65'000 - 200)); },
                   {"K00001"}},
        ReaderCase{"new_long_log_read_from_its_last_64KiB_without_the_cut_line",
                   [](ChatLogTest& t) {
                     // The first request's line straddles the start of the last 65,536 bytes.
                     const std::string cut = request_text("K00001");
                     // Chat and second together make 65,526 bytes after cut, so the last 65,536
                     // bytes begin 10 bytes before the end of K00001's line. That remnant has to
                     // be dropped rather than read as a line.
                     const std::string second = request_text("K00002");
                     t.append(chat_line(5'000) + cut + chat_line(65'536 - 10 - second.size()) + second);
                   },
                   {"K00002"}},
        ReaderCase{"crlf_lines",
                   [](ChatLogTest& t) { t.append(request_text("K00001", kNow - 60, 2, "Aelrin", "\r\n")); },
                   {"K00001"}},
        ReaderCase{"cr_cr_lf_line_ends",
                   [](ChatLogTest& t) { t.append(request_text("K00001", kNow - 60, 1, "Aelrin", "\r\r\n")); },
                   {"K00001"}},
        ReaderCase{"unfinished_last_line_waits",
                   [](ChatLogTest& t) {
                     // Without its "\n" the line may still be growing, so nothing is taken from it
                     // yet.
                     std::string text = request_text("K00001");
                     text.pop_back();
                     t.append(text);
                   },
                   {}},
        ReaderCase{"line_over_a_chunk_passed_over",
                   [](ChatLogTest& t) {
                     t.append(request_text("K00001"));
                     t.read();  // the log is known: the next reading is not a first one
                     // On a first reading the start at the last 64 KiB could skip the long line by
                     // itself. With the log known, the reader has to get through a line of more
                     // than two chunks and find the line start after it.
                     t.append(chat_line(2 * kChunk + 777) + request_text("K00002"));
                   },
                   {"K00002"}},
        ReaderCase{"first_reading_takes_a_request_asked_86399_s_ago",
                   [](ChatLogTest& t) { t.append(request_text("K00001", kNow - 86'399)); },
                   {"K00001"}},
        ReaderCase{"first_reading_passes_over_one_asked_86400_s_ago",
                   [](ChatLogTest& t) { t.append(request_text("K00001", kNow - 86'400)); },
                   {}},
        ReaderCase{"later_readings_pass_over_old_requests_too",
                   [](ChatLogTest& t) {
                     t.append(chat_line(100));
                     t.read();
                     // The day's limit is not special to the first reading: 200,000 s is past it,
                     // 86,399 s is one second within it.
                     t.append(request_text("K00001", kNow - 200'000) + request_text("K00002", kNow - 86'399));
                   },
                   {"K00002"}},
        ReaderCase{"part_held_1799_s_completes",
                   [](ChatLogTest& t) {
                     // The first line is read at kNow - 1,799, so at the reading at kNow the part
                     // is 1,799 s old and stays. At the closing reading, at kNow + 1, it is 1,800
                     // s old and still completes, so the new lines have to be joined to held parts
                     // before old parts are let go.
                     const std::string text = request_text("K00001", kNow, 2);
                     t.append(text.substr(0, text.find('\n') + 1));
                     t.read("m1", kNow - 1'799);
                     t.read("m1", kNow);  // where a part held too long is let go
                     t.append(text.substr(text.find('\n') + 1));
                   },
                   {"K00001"},
                   kNow + 1},
        ReaderCase{"part_held_1800_s_is_let_go",
                   [](ChatLogTest& t) {
                     // One second older than in the case above: at the reading at kNow the part is
                     // 1,800 s old and goes, and the second line alone then gives no request.
                     const std::string text = request_text("K00001", kNow, 2);
                     t.append(text.substr(0, text.find('\n') + 1));
                     t.read("m1", kNow - 1'800);
                     t.read("m1", kNow);  // where a part held too long is let go
                     t.append(text.substr(text.find('\n') + 1));
                   },
                   {},
                   kNow + 1},
        ReaderCase{"speaker_not_among_the_names",
                   [](ChatLogTest& t) { t.append(request_text("K00001", kNow - 60, 1, "Stranger")); },
                   {}},
        ReaderCase{"lower_case_logs_folder_and_file",
                   [](ChatLogTest& t) {
                     // The upper-case path is never created here, so on a case-sensitive file
                     // system the log is found only if the names are matched without regard to
                     // case.
                     fs::create_directories(t.folder() / "logs");
                     std::ofstream(t.folder() / "logs" / "wowchatlog.txt", std::ios::binary)
                         << request_text("K00001");
                   },
                   {"K00001"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ChatLogTest, UnfinishedLineIsReadOnceItsEndArrives) {
  std::string text = request_text("K00001");
  append(chat_line(40) + text.substr(0, text.size() - 1));
  EXPECT_THAT(read(), IsEmpty());
  // The offset stops at the end of the last finished line, here the 40 bytes of chat, so the next
  // reading gets the unfinished line again from its beginning.
  EXPECT_EQ(kept().files.begin()->second.offset, 40u);
  append("\n");
  EXPECT_THAT(read(), ElementsAre("K00001"));
  EXPECT_EQ(kept().files.begin()->second.offset, 40 + text.size());
}

// A payload of 12 pieces goes on to the check; one of 11 is malformed
// before it, whatever its check says.
TEST_F(ChatLogTest, FieldCountDecidesBeforeTheCheck) {
  struct Case {
    std::string key;
    std::string body;
    std::string reason;
  };
  // The check added below counts as a piece: the first body has 10 and makes 11, the second has 11
  // and makes 12.
  const std::vector<Case> cases = {{"K00001", "1.2.3.4.5.6.7.8.9.10", "Malformed"},
                                   {"K00002", "1.2.3.4.5.6.7.8.9.10.11", "Checksum"}};
  std::string text;
  for (const Case& c : cases) {
    const std::string payload = c.body + ".0000";  // a check that never matches
    for (const std::string& line : test::code_lines(test::to_whisper_head("Aelrin"), c.key, payload, 1))
      text += line + "\n";
  }
  append(text);
  log::Capture capture;
  EXPECT_THAT(read(), IsEmpty());
  for (const Case& c : cases) {
    EXPECT_TRUE(capture.contains(log::Level::Info, kLogTarget,
                                 fmt::format("sim message {} dropped: {}", c.key, c.reason)))
        << c.key;
    // A dropped message is kept as seen too, just like one that was finished.
    EXPECT_TRUE(kept().seen.contains(c.key));
  }
}

TEST_F(ChatLogTest, FirstReadingLogsWhatItPassesOver) {
  append(request_text("K00001", kNow - 86'400));
  log::Capture capture;
  EXPECT_THAT(read(), IsEmpty());
  EXPECT_TRUE(
      capture.contains(log::Level::Info, kLogTarget,
                       "sim message K00001 passed over: asked over 24 hours before the log was first read"));
  // The time kept is that of the reading, not the 86,400 s older time of asking.
  EXPECT_EQ(kept().seen.at("K00001"), static_cast<std::uint64_t>(kNow));
}

class RecordingNotifier final : public platform::notifier::Notifier {
 public:
  void show_notification(std::string_view text) override { shown.emplace_back(text); }
  std::vector<std::string> shown;
};

// A player back after a break: the log holds requests asked while Tessary
// was not running. Queued, each would expire at once with a notification.
TEST_F(ChatLogTest, ALaterReadingPassesOverADayOldRequestWithoutANotification) {
  // Makes the log a known one, so that the request below meets a later reading and not the first.
  append(chat_line(100));
  EXPECT_THAT(read(), IsEmpty());
  append(request_text("K00001", kNow - 200'000));
  auto notifier = std::make_shared<RecordingNotifier>();
  // The queue is wired as in use, with done marking the request as seen. The api can stay empty
  // because nothing is expected to reach the queue.
  requests::RequestsQueue queue(requests::QueueParts{
      .api = {},
      .notifier = notifier,
      .done = [this](const std::string& id) { mark_seen(*state, id, kNow); },
      .unix_now = [] { return static_cast<std::uint64_t>(kNow); },
  });
  log::Capture capture;
  for (const auto& request : read_new_lines(*state, folder(), "m1", kNames, kNow))
    requests::enqueue(queue, "m1", request);
  requests::send(queue, "m1");
  EXPECT_THAT(notifier->shown, IsEmpty());
  EXPECT_TRUE(
      capture.contains(log::Level::Info, kLogTarget, "sim message K00001 passed over: asked over 24 hours"));
  EXPECT_EQ(kept().seen.at("K00001"), static_cast<std::uint64_t>(kNow));
  // A request passed over must not stay pending either, since nothing would ever finish it.
  EXPECT_FALSE(lock_state(*state)->pending.contains("K00001"));
}

TEST_F(ChatLogTest, ShrunkLogIsReadFromTheStartAndHeldOffsetsGoToZero) {
  append(chat_line(3'000));
  // The planted entry has no device or inode, so the smaller size is what shows that the log was
  // replaced. Its offset of 3,000 lies past the end of the new file, and so does m2's held 2,000.
  test::write_file(kept_file(),
                   serialize(Kept{{{game::path_key(folder()),
                                    FileKept{log().string(), 3'000, 5, 3'000, {{"m2", 2'000}}, {}, {}}}},
                                  {}}));
  state = fresh_state();
  replace(request_text("K00001") + chat_line(50));
  EXPECT_THAT(read(), ElementsAre("K00001"));
  const FileKept file = kept().files.at(game::path_key(folder()));
  // The request taken is pending for m1 at 0, and m2's offset fell to 0.
  EXPECT_EQ(file.held, (std::map<std::string, std::uint64_t>{{"m1", 0}, {"m2", 0}}));
  EXPECT_EQ(file.offset, fs::file_size(log()));
}

// Replaced and grown past the kept offset before the next reading: only the
// file's identity tells that the offset belongs to another file.
TEST_F(ChatLogTest, AReplacedLogGrownPastTheKeptOffsetIsReadFromItsStart) {
  append(chat_line(300));
  EXPECT_THAT(read(), IsEmpty());
  const std::string fresh = request_text("K00001") + chat_line(400);
  // Guards the premise: were the new file shorter than the kept offset of 300, the size alone
  // would give the replacement away and the test would prove nothing about identity.
  ASSERT_GT(fresh.size(), 300u);
  swap_in(fresh);
  EXPECT_THAT(read(), ElementsAre("K00001"));
  EXPECT_EQ(kept().files.begin()->second.offset, fresh.size());
  // Across a restart too: the identity is kept in the file.
  swap_in(request_text("K00002") + chat_line(900));
  state = fresh_state();
  EXPECT_THAT(read(), ElementsAre("K00002"));
}

// The game (or a trim) replaces the log while a reading is between two
// chunks: the reading goes on in the file it opened, never joining the end
// of one file to the start of the other, and the next reading takes the new
// file from its start.
TEST_F(ChatLogTest, AReadingKeepsToTheFileItOpened) {
  test::FaultyFileSystem files;
  test::ManualClock clock;
  disk = std::make_shared<platform::disk::SystemDisk>(files, clock);
  state = fresh_state();
  append(chat_line(100));
  EXPECT_THAT(read(), IsEmpty());
  // More than a chunk lies between the two requests, so one read cannot bring both, and the swap
  // falls before the reading is done.
  append(request_text("K00001") + chat_line(kChunk) + request_text("K00002"));
  const std::string next = chat_line(kChunk + 50) + request_text("K00003") + chat_line(70);
  bool swapped = false;
  // Used as a hook, not as a fault: it returns no error, so the calls go through. swap_in writes
  // with the standard library, past this file system, so it does not call the hook again.
  files.set_fault([&](const test::FsCall& call) -> std::optional<int> {
    if (call.op == test::FsOp::Read && call.path == log() && !swapped) {
      swapped = true;
      swap_in(next);
    }
    return std::nullopt;
  });
  EXPECT_THAT(read(), ElementsAre("K00001", "K00002"));
  ASSERT_TRUE(swapped);
  files.set_fault({});
  // The new file opens with a line longer than a chunk, which is passed over. Going on from the
  // old file's offset would give a wrong place in it.
  EXPECT_THAT(read(), ElementsAre("K00003"));
  EXPECT_EQ(kept().files.begin()->second.offset, next.size());
}

TEST_F(ChatLogTest, MissingLogChangesNothing) {
  EXPECT_THAT(read(), IsEmpty());
  // A folder without a log leaves no trace: chatlog.json is not even created.
  EXPECT_FALSE(fs::exists(kept_file()));
}

TEST_F(ChatLogTest, ReadFailureKeepsTheOffsetReachedAndTheHeldOffset) {
  append(chat_line(100));
  // The place read to is already the end of the log, 100 of 100 bytes, so it is m1's held offset
  // of 0 that sends the reading back into the file.
  test::write_file(
      kept_file(),
      serialize(Kept{{{game::path_key(folder()), FileKept{log().string(), 100, 5, 100, {{"m1", 0}}, {}, {}}}},
                     {}}));
  test::FaultyFileSystem files([&](const test::FsCall& call) -> std::optional<int> {
    // Limited to reads of the log, so that chatlog.json itself can still be read and written.
    if (call.op == test::FsOp::Read && call.path == log()) return EIO;
    return std::nullopt;
  });
  test::ManualClock clock;
  disk = std::make_shared<platform::disk::SystemDisk>(files, clock);
  state = fresh_state();
  log::Capture capture;
  EXPECT_THAT(read(), IsEmpty());
  EXPECT_TRUE(capture.contains(log::Level::Info, kLogTarget,
                               "the chat log in " + folder().string() + " could not be read: "));
  // The held offset has to survive, or a request that starts there would be lost to m1 after a
  // failure that may pass.
  EXPECT_EQ(kept().files.begin()->second.held.at("m1"), 0u);
}

// A game that runs has its log read every step, nearly always with nothing
// new or a few chat lines; chatlog.json is replaced at once when what it
// keeps changes, but for the place read to, which is written once a minute
// (and at Quit).
TEST_F(ChatLogTest, TheKeptFileIsWrittenOnlyWhenWhatItKeepsChanges) {
  test::FaultyFileSystem files;
  test::ManualClock clock;
  disk = std::make_shared<platform::disk::SystemDisk>(files, clock);
  state = fresh_state();
  auto writes = [&] {
    const auto calls = files.calls();
    return std::count_if(calls.begin(), calls.end(), [&](const test::FsCall& call) {
      // The file is replaced by renaming a finished one over it, so renames onto it count the
      // saves.
      return call.op == test::FsOp::Rename && call.to == kept_file();
    });
  };
  append(request_text("K00001"));
  EXPECT_THAT(read(), ElementsAre("K00001"));
  EXPECT_EQ(writes(), 1);
  for (int step = 0; step < 3; ++step) EXPECT_THAT(read(), IsEmpty());
  EXPECT_EQ(writes(), 1) << "a reading with nothing new wrote chatlog.json again";

  // Chat flows: ten readings within a minute of that write move only the
  // place read to, which waits.
  for (int n = 1; n <= 10; ++n) {
    append(chat_line(80));
    // From kNow + 5 to kNow + 50, all less than 60 s after the write at kNow.
    EXPECT_THAT(read("m1", kNow + n * 5), IsEmpty());
  }
  EXPECT_EQ(writes(), 1) << "a place read to alone was written within the minute";
  append(chat_line(80));
  // Exactly 60 s after that write, which is already enough.
  EXPECT_THAT(read("m1", kNow + 60), IsEmpty());
  EXPECT_EQ(writes(), 2) << "the first reading past the minute writes";
  EXPECT_EQ(kept().files.begin()->second.size, fs::file_size(log()));
  EXPECT_EQ(kept().files.begin()->second.offset, fs::file_size(log()));

  append(chat_line(80));
  // The minute now runs from the write at kNow + 60, so one second later the place waits again.
  EXPECT_THAT(read("m1", kNow + 61), IsEmpty());
  EXPECT_EQ(writes(), 2);
  mark_seen(*state, "K00001", kNow + 62);  // a request done is kept as seen, at once
  EXPECT_EQ(writes(), 3);
  EXPECT_TRUE(kept().seen.contains("K00001"));
  EXPECT_EQ(kept().files.begin()->second.offset, fs::file_size(log())) << "the place waiting went with it";

  // Quit writes a place that waits, and only one that waits.
  flush(*state, kNow + 63);
  // mark_seen has just written the place along with the rest, so nothing waits and the flush
  // leaves the file alone.
  EXPECT_EQ(writes(), 3);
  append(chat_line(80));
  EXPECT_THAT(read("m1", kNow + 64), IsEmpty());
  // Three seconds after the last write: a flush does not wait for the minute to pass.
  flush(*state, kNow + 65);
  EXPECT_EQ(writes(), 4);
  EXPECT_EQ(kept().files.begin()->second.offset, fs::file_size(log()));
}

// ---- Exactly once -----------------------------------------------------------------

TEST_F(ChatLogTest, AppendedLinesGiveEachRequestOnceAcrossRestarts) {
  std::vector<std::string> all;
  auto reading = [&](std::string_view text) {
    append(text);
    for (auto& id : read()) all.push_back(id);
    // Every request taken is finished before the restart, as the queue would.
    std::vector<std::string> pending;
    // The ids are copied out first, so that mark_seen does not run while the map is being walked.
    for (const auto& entry : lock_state(*state)->pending) pending.push_back(entry.first);
    for (const auto& id : pending) mark_seen(*state, id, kNow);
    state = fresh_state();
  };
  const std::string two = request_text("K00003", kNow - 60, 2);
  reading(request_text("K00001") + chat_line(80));
  // Only the first of K00003's two lines is there before the restart. chatlog.json has room for
  // offsets but not for parts, so the new state has to go back to that line in the log.
  reading(request_text("K00002", kNow - 60, 3) + two.substr(0, two.find('\n') + 1));
  // Brings K00003's second line and a repeat of K00001, which is known as seen and must not be
  // given again.
  reading(two.substr(two.find('\n') + 1) + request_text("K00001"));
  reading(chat_line(10));
  EXPECT_THAT(all, ElementsAre("K00001", "K00002", "K00003"));
}

TEST_F(ChatLogTest, PendingRequestIsTakenAgainAfterARestartByItsMemberOnly) {
  append(chat_line(500) + request_text("K00001") + chat_line(70));
  EXPECT_THAT(read("m1"), ElementsAre("K00001"));
  // The held offset is the start of the request's line, right after the 500 bytes of chat, while
  // the place read to has moved on to the end.
  EXPECT_EQ(kept().files.begin()->second.held, (std::map<std::string, std::uint64_t>{{"m1", 500}}));

  state = fresh_state();  // a restart with K00001 unfinished
  // m2 has no held offset and starts at the common place read to, past the request. This reading
  // must also leave m1's held offset alone, as the next line shows.
  EXPECT_THAT(read("m2"), IsEmpty());
  EXPECT_THAT(read("m1"), ElementsAre("K00001"));
  // Now pending in memory, the request is not given a second time in the same run.
  EXPECT_THAT(read("m1"), IsEmpty());
}

// ---- The file ---------------------------------------------------------------------

TEST(ChatLogFileTest, GoldenBytesRoundTrip) {
  // The second entry shows what is left out when empty: held, device and inode get no key at all,
  // while zeros for size, modified and offset are written.
  const Kept kept{
      {{"c:\\games\\wow\\_classic_", FileKept{"/games/wow/_classic_/Logs/WoWChatLog.txt",
                                              7'340'032,
                                              1'765'000'000,
                                              7'339'000,
                                              {{"uidA", 7'000'000}, {"uidB", 12}},
                                              {},
                                              {}}},
       {"d:\\wow\\_retail_", FileKept{"/d/wow/_retail_/Logs/WoWChatLog.txt", 0, 0, 0, {}, {}, {}}}},
      {{"K00001", 1'765'000'100}, {"bQ#z!9", 1'765'000'200}}};
  // Compared byte for byte, so a change in key order, indentation or escaping fails here even if
  // the file would still parse.
  const std::string golden = R"({
  "files": {
    "c:\\games\\wow\\_classic_": {
      "path": "/games/wow/_classic_/Logs/WoWChatLog.txt",
      "size": 7340032,
      "modified": 1765000000,
      "offset": 7339000,
      "held": {
        "uidA": 7000000,
        "uidB": 12
      }
    },
    "d:\\wow\\_retail_": {
      "path": "/d/wow/_retail_/Logs/WoWChatLog.txt",
      "size": 0,
      "modified": 0,
      "offset": 0
    }
  },
  "seen": {
    "K00001": 1765000100,
    "bQ#z!9": 1765000200
  }
})";
  EXPECT_EQ(serialize(kept), golden);
  EXPECT_EQ(parse(golden).value(), kept);
  EXPECT_EQ(serialize(Kept{}), "{\n  \"files\": {},\n  \"seen\": {}\n}");
  // Both top-level keys may be missing, and a missing one reads as empty.
  EXPECT_EQ(parse("{}").value(), Kept{});
}

// The log's identity: written after the Part's keys, read when both are
// there, so that earlier versions (which ignore them) and files without
// them keep working.
TEST(ChatLogFileTest, TheLogsIdentityRoundTripsAndHalfOfOneIsIgnored) {
  FileKept file{"/x", 1, 2, 3, {{"m", 0}}, 64'769, 1'234'567};
  const std::string text = serialize(Kept{{{"k", file}}, {}});
  // The match runs on to the entry's closing brace, which pins device and inode as the last keys,
  // after held.
  EXPECT_NE(text.find(R"("held": {
        "m": 0
      },
      "device": 64769,
      "inode": 1234567
    })"),
            std::string::npos)
      << text;
  EXPECT_EQ(parse(text).value().files.at("k"), file);
  // An inode without its device does not identify a file, so both are read as absent, and the rest
  // of the entry is still taken.
  const FileKept half =
      parse(R"({"files": {"k": {"path": "/x", "size": 1, "modified": 2, "offset": 3, "inode": 9}}})")
          .value()
          .files.at("k");
  EXPECT_EQ(half, (FileKept{"/x", 1, 2, 3, {}, {}, {}}));
}

TEST(ChatLogFileTest, ParseRefusesEntriesWithoutTheirRequiredKeys) {
  for (const std::string key : {"path", "size", "modified", "offset"}) {
    // A complete entry from which the loop takes one key at a time, so each refusal is down to
    // that key.
    nlohmann::json entry = {{"path", "/x"}, {"size", 1}, {"modified", -5}, {"offset", 0}};
    entry.erase(key);
    const std::string text = nlohmann::json{{"files", {{"k", entry}}}}.dump();
    EXPECT_FALSE(parse(text)) << key;
  }
  // Times in seen cannot be negative, whereas an entry's modified can, as the last check shows. An
  // unknown key there is passed over instead of refused.
  EXPECT_FALSE(parse(R"({"seen": {"K00001": -1}})"));
  EXPECT_FALSE(parse("[]"));
  EXPECT_EQ(parse(R"({"files": {"k": {"path": "/x", "size": 1, "modified": -5, "offset": 0, "new": true}}})")
                .value()
                .files.at("k")
                .modified,
            -5);
}

TEST_F(ChatLogTest, UnparsableFileIsKeptAsideBeforeTheFirstSave) {
  // JSON cut off in the middle. The state was built before this file existed, so its content is
  // looked at no earlier than the mark_seen below.
  test::write_file(kept_file(), "{\"seen\": {\"K00001\": 1");
  log::Capture capture;
  mark_seen(*state, "K00002", kNow);
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("chatlog.json.bad-")) aside.push_back(entry.path());
  }
  // Has to be an ASSERT: the checks below use aside[0].
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::read_file(aside[0]), "{\"seen\": {\"K00001\": 1");
  // Owner read and write only, with no rights for group or others.
  EXPECT_EQ(fs::status(aside[0]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(capture.contains(log::Level::Warn, kLogTarget,
                               "the unreadable chatlog.json was kept as " + aside[0].string()));
  // Nothing is salvaged from the broken file: K00001 was in its text, yet only the new entry is
  // kept.
  EXPECT_EQ(kept().seen, (std::map<std::string, std::uint64_t>{{"K00002", kNow}}));
}

TEST_F(ChatLogTest, SeenEntriesLastThirtyDays) {
  mark_seen(*state, "K00001", kNow - 2'591'999);
  // Thirty days are 2,592,000 s. When K00003 is marked at kNow, K00002 is exactly that old and
  // goes, while K00001 is one second younger and stays. At this call K00001 lies one second in the
  // future and must not be taken for old.
  mark_seen(*state, "K00002", kNow - 2'592'000);
  mark_seen(*state, "K00003", kNow);
  EXPECT_THAT(kept().seen,
              ElementsAre(std::pair<const std::string, std::uint64_t>{"K00001", kNow - 2'591'999},
                          std::pair<const std::string, std::uint64_t>{"K00003", kNow}));
}

TEST_F(ChatLogTest, WriteFailureIsLoggedAndTheStateKept) {
  test::FaultyFileSystem files([&](const test::FsCall& call) -> std::optional<int> {
    // The rename is the last step of a save, so the new content never takes the place of
    // chatlog.json.
    if (call.op == test::FsOp::Rename) return ENOSPC;
    return std::nullopt;
  });
  test::ManualClock clock;
  disk = std::make_shared<platform::disk::SystemDisk>(files, clock);
  state = fresh_state();
  log::Capture capture;
  mark_seen(*state, "K00001", kNow);
  EXPECT_TRUE(capture.contains(log::Level::Warn, kLogTarget, "chatlog.json could not be written: "));
  // The entry stays in memory, so the request still counts as seen in this run although the file
  // lacks it.
  EXPECT_TRUE(lock_state(*state)->kept.seen.contains("K00001"));
}

TEST(ChatLogTimesTest, ModifiedIsFlooredToSecondsAndZeroBefore1970) {
  using platform::disk::FileTime;
  using platform::disk::Ticks;
  // Ticks are 100 ns, 10,000,000 to the second: this is 1,765,000,000.9999999 s, which has to drop
  // to the whole second and not round up.
  EXPECT_EQ(unix_seconds(FileTime(Ticks(17'650'000'009'999'999))), 1'765'000'000);
  EXPECT_EQ(unix_seconds(FileTime(Ticks(-1))), 0);
  EXPECT_EQ(unix_seconds(FileTime(Ticks(0))), 0);
}

// ---- Offers ---------------------------------------------------------------------------

TEST_F(ChatLogTest, TrimOfferFollowsTheSizeAndNotNow) {
  struct Case {
    std::uint64_t size;
    std::optional<std::uint64_t> not_now;
    bool offered;
  };
  // 104,857,600 bytes are 100 MiB. A log is offered above that size, and after a "not now" at
  // 150,000,000 once it has grown by as much again, at 254,857,600. In the last case adding the
  // two in 64 bits would wrap round to 104,857,599, below the log's size, and wrongly make an
  // offer.
  const std::vector<Case> cases = {{104'857'600, {}, false},
                                   {104'857'601, {}, true},
                                   {254'857'599, 150'000'000, false},
                                   {254'857'600, 150'000'000, true},
                                   {200'000'000, 100'000'000, false},
                                   {5, {}, false},
                                   {200'000'000, std::numeric_limits<std::uint64_t>::max(), false}};
  for (const Case& c : cases) {
    // Creates the log if it is missing, since resize_file needs a file that exists; the size then
    // comes from resizing, without writing the bytes.
    append("");
    fs::resize_file(log(), c.size);
    std::map<std::string, std::uint64_t> not_now;
    if (c.not_now) not_now[game::path_key(folder())] = *c.not_now;
    auto offer = trim_offer(folder(), *disk, not_now);
    EXPECT_EQ(offer.has_value(), c.offered) << c.size;
    if (offer) {
      EXPECT_EQ(*offer, (OfferCandidate{folder(), c.size}));
    }
  }
  fs::remove(log());
  EXPECT_FALSE(trim_offer(folder(), *disk, {}));
}

}  // namespace
}  // namespace tessary::sync::chatlog

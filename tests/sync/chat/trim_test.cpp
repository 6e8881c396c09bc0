// Trimming a large chat log, and the player's two answers to its offer.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/path_key.h"
#include "platform/log.h"
#include "support/disk_faults.h"
#include "support/running_games.h"
#include "support/sync_engine_fixture.h"
#include "support/temp_dir.h"
#include "sync/chat/chatlog.h"
#include "sync/chat/chatlog_watch.h"

namespace tessary::sync::chatlog::trim_cases {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

constexpr std::int64_t kNow = 1'800'000'000;

// A log of numbered chat lines of varied length, about `size` bytes; answers
// each line's start.
std::vector<std::uint64_t> write_log(const fs::path& log, std::uint64_t size) {
  fs::create_directories(log.parent_path());
  std::ofstream out(log, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> starts;
  std::uint64_t at = 0;
  std::string line;
  for (std::uint64_t n = 0; at < size; ++n) {
    line = fmt::format("12/14 19:35:11.123  [Guild] Mirelle: line {:08} ", n);
    line.append(n * 7919 % 150, 'a' + static_cast<char>(n % 26));
    line += "\r\n";
    // The start is noted before the length is added. The loop ends once `size` is reached, so the
    // file may be longer than asked by part of one line.
    starts.push_back(at);
    out << line;
    at += line.size();
  }
  return starts;
}

// The line that starts at `offset` (up to its "\n"), read from the file.
std::string line_at(const fs::path& log, std::uint64_t offset) {
  std::ifstream in(log, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string line;
  // The "\r" stays in the answer. At the end of the file the answer is an empty string, which the
  // row for the end of the log relies on.
  std::getline(in, line);
  return line;
}

// The first line start at or after `offset`. The cut keeps the lines that
// start after the tail's first byte: the first line end it finds may close a
// whole line.
std::uint64_t start_from(const std::vector<std::uint64_t>& starts, std::uint64_t offset) {
  // The offset must not lie behind the last line start, since the iterator is read without a
  // check.
  return *std::lower_bound(starts.begin(), starts.end(), offset);
}

// The fixture holds a game folder and a chat log state over the real disk. The maps in the state
// are keyed by the folder's path key. A test places offsets in them, calls trim and compares the
// log, the state in memory and chatlog.json.
class CutTest : public ::testing::Test {
 protected:
  fs::path folder() const { return dir / "World of Warcraft" / "_retail_"; }
  fs::path log() const { return folder() / "Logs" / "WoWChatLog.txt"; }
  std::string key() const { return game::path_key(folder()); }
  // The guard ends with this call, so the reference is meant for moments when no other thread
  // works on the state.
  State& state() { return *guard(); }
  ChatLogState::Guard guard() { return lock_state(*chat_log); }
  // The entry with the identity of the log as it is now: the trim's new file.
  FileKept with_identity(FileKept kept) const {
    // The trim puts a new file in the log's place, so its device and inode are not known
    // beforehand and are read here, after the trim.
    struct stat now {};
    EXPECT_EQ(::stat(log().c_str(), &now), 0);
    kept.device = static_cast<std::uint64_t>(now.st_dev);
    kept.inode = static_cast<std::uint64_t>(now.st_ino);
    return kept;
  }

  test::TempDir dir;
  std::shared_ptr<platform::disk::Disk> disk = std::make_shared<platform::disk::SystemDisk>();
  // The state is built from `dir` and `disk`, so it has to be declared after them.
  std::shared_ptr<ChatLogState> chat_log = std::make_shared<ChatLogState>(dir / "chatlog.json", disk);
};

// The limit itself still counts as small enough: exactly kTrimKeep bytes are left alone.
TEST_F(CutTest, ALogOfFiveMebibytesOrLessIsLeftAlone) {
  for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{100}, kTrimKeep}) {
    SCOPED_TRACE(size);
    test::write_file(log(), std::string(size, '\n'));
    // Equal size would not rule out a rewrite with the same content; the unchanged write time
    // does.
    const auto before = fs::last_write_time(log());
    ASSERT_TRUE(trim(*chat_log, folder(), kNow));
    EXPECT_EQ(fs::file_size(log()), size);
    EXPECT_EQ(fs::last_write_time(log()), before);
    EXPECT_FALSE(fs::exists(dir / "chatlog.json"));
  }
}

TEST_F(CutTest, NoLineEndInTheTailLeavesAnEmptyLogAndEveryOffsetAtZero) {
  // The one line end is at byte 10, while the last kTrimKeep bytes begin at byte 21. The tail is
  // therefore a piece of a single line, and no whole line can be kept.
  test::write_file(log(), "first line\n" + std::string(kTrimKeep + 10, 'x'));
  {
    // The block ends before the trim is called, because the trim needs the state for itself.
    auto g = guard();
    g->positions[key()] = 11;
    g->held_offsets[key()]["m1"] = 11;
    // A pending request counts as a kept offset too: its marker "m2" has to appear in the written
    // entry beside "m1" from the held offsets.
    g->pending["K1"] = PendingRequest{HeardAt{key(), "m2", 0}};
    g->kept.files[key()] = FileKept{log().string(), 1, 5, 11, {}, {}, {}};
  }
  ASSERT_TRUE(trim(*chat_log, folder(), kNow));
  EXPECT_EQ(fs::file_size(log()), 0u);
  auto kept = parse(test::read_file(dir / "chatlog.json"));
  ASSERT_TRUE(kept);
  // The size and the offsets become 0, while the 5 is carried over as it was.
  EXPECT_EQ(kept->files[key()],
            (with_identity(FileKept{log().string(), 0, 5, 0, {{"m1", 0}, {"m2", 0}}, {}, {}})));
  EXPECT_EQ(state().positions[key()], 0u);
}

// Each row puts every kind of kept offset at one place in a log of about
// 6 MiB; after the trim each names the same line when that line was kept,
// else 0.
TEST_F(CutTest, EveryKeptOffsetMovesWithItsLine) {
  const std::vector<std::uint64_t> starts = write_log(log(), 6'291'456);
  const std::uint64_t size = fs::file_size(log());
  // The added 1 covers a line that starts exactly at the tail's first byte. The first line end
  // found then closes that very line, so the cut falls on the next one.
  const std::uint64_t cut = start_from(starts, size - kTrimKeep + 1);
  const struct {
    std::string name;
    std::uint64_t offset;
    bool kept;
  } cases[] = {
      {"the first kept line", cut, true},
      {"a later kept line", start_from(starts, size - 1'000'000), true},
      {"the end of the log", size, true},
      {"the line the cut passes through", *(std::lower_bound(starts.begin(), starts.end(), cut) - 1), false},
      {"inside the removed part", 12'345, false},
  };
  // The trim shortens the log, so its full text is kept to restore it for each row.
  const std::string original = test::read_file(log());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(log(), original);
    fs::remove(dir / "chatlog.json");
    // The file is removed and a new state made, so that no offset of the row before can be taken
    // for one of this row.
    chat_log = std::make_shared<ChatLogState>(dir / "chatlog.json", disk);
    const std::string line = line_at(log(), c.offset);
    {
      auto g = guard();
      g->positions[key()] = c.offset;
      g->pending["K1"] = PendingRequest{HeardAt{key(), "m1", c.offset}};
      g->pending["K2"] = PendingRequest{HeardAt{"elsewhere", "m1", c.offset}};
      // A request without a place in a log has no offset to move, and the trim has to pass over
      // it.
      g->pending["K3"] = PendingRequest{};
      g->held_offsets[key()]["m2"] = c.offset;
      // Held messages of the trimmed folder are dropped rather than moved, as checked below.
      g->held_messages[key()]["m1:K9"] = link::HeldMessage{};
      g->kept.files[key()] = FileKept{log().string(), size, 77, 0, {}, {}, {}};
    }

    ASSERT_TRUE(trim(*chat_log, folder(), kNow));
    EXPECT_EQ(test::read_file(log()), original.substr(cut));
    // For a log of 6,291,500 bytes cut at 1,048,700, an offset at the end becomes 5,242,800, the
    // new size. The offset 12,345 lies ahead of the cut and becomes 0.
    const std::uint64_t moved = c.kept ? c.offset - cut : 0;
    State& s = state();
    EXPECT_EQ(s.positions[key()], moved);
    EXPECT_EQ(s.pending["K1"].heard_at->offset, moved);
    EXPECT_EQ(s.pending["K2"].heard_at->offset, c.offset) << "another folder's request stays";
    EXPECT_EQ(s.held_offsets[key()]["m2"], moved);
    EXPECT_THAT(s.held_messages[key()], IsEmpty());
    if (c.kept) {
      EXPECT_EQ(line_at(log(), moved), line);
    }
    auto kept = parse(test::read_file(dir / "chatlog.json"));
    ASSERT_TRUE(kept);
    // The entry started without any marker and gets "m1" from K1 and "m2" from the held offset. K2
    // belongs to another folder and adds nothing.
    EXPECT_EQ(kept->files[key()],
              (with_identity(
                  FileKept{log().string(), size - cut, 77, moved, {{"m1", moved}, {"m2", moved}}, {}, {}})));
  }
}

TEST_F(CutTest, AKeptEntryWithoutAPositionOfThisRunIsLoweredToo) {
  const std::vector<std::uint64_t> starts = write_log(log(), 6'000'000);
  const std::uint64_t size = fs::file_size(log());
  const std::uint64_t cut = start_from(starts, size - kTrimKeep + 1);
  const std::uint64_t offset = start_from(starts, size - 100'000);
  // The state object exists already when this file is written, so the entry has to be read from
  // disk later. Nothing is placed in memory: the trim must work from the file alone.
  test::write_file(
      dir / "chatlog.json",
      serialize(Kept{{{key(), FileKept{log().string(), size, 9, offset, {{"m1", 3}}, {}, {}}}}, {}}));
  const std::string line = line_at(log(), offset);
  ASSERT_TRUE(trim(*chat_log, folder(), kNow));
  auto kept = parse(test::read_file(dir / "chatlog.json"));
  ASSERT_TRUE(kept);
  // The marker's offset 3 lies in the removed part and becomes 0, while the place read to lies in
  // the kept part and moves down by the cut.
  EXPECT_EQ(kept->files[key()],
            (with_identity(FileKept{log().string(), size - cut, 9, offset - cut, {{"m1", 0}}, {}, {}})));
  EXPECT_EQ(line_at(log(), offset - cut), line);
}

TEST_F(CutTest, AHundredAndTenMebibyteLogKeepsWholeLinesOfItsLastFive) {
  write_log(log(), 115'343'360);
  const std::uint64_t size = fs::file_size(log());
  // The tail is read separately before the trim, which gives an expected result that does not
  // depend on the trim's own reading.
  std::string tail(kTrimKeep, '\0');
  {
    std::ifstream in(log(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size - kTrimKeep));
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  }
  ASSERT_TRUE(trim(*chat_log, folder(), kNow));
  const std::string trimmed = test::read_file(log());
  EXPECT_LE(trimmed.size(), kTrimKeep);
  // The lines of write_log are at most 202 bytes long, and the trim drops no more than the one
  // line its tail begins in. More than 300 bytes missing would mean that whole lines were lost.
  EXPECT_GT(trimmed.size(), kTrimKeep - 300);
  EXPECT_EQ(trimmed, tail.substr(tail.find('\n') + 1));
  EXPECT_TRUE(trimmed.starts_with("12/14 19:35:11.123  [Guild] Mirelle: line "));
}

// The folder and the file are both in lower case, unlike log(). The trim has to find them by name
// without regard to case and must not create a second log under the usual spelling.
TEST_F(CutTest, TheLogFoundInAnotherLetterCaseIsTheOneCut) {
  const fs::path odd = folder() / "logs" / "wowchatlog.txt";
  write_log(odd, kTrimKeep + 1'000);
  ASSERT_TRUE(trim(*chat_log, folder(), kNow));
  EXPECT_LE(fs::file_size(odd), kTrimKeep);
  EXPECT_FALSE(fs::exists(log()));
}

// A reading that comes while a trim replaces the log waits for the trim's
// shift of the offsets, and so ends at the new file's end; one between the
// replacement and the shift would have its place moved twice, and the next
// reading would scan the kept 5 MiB again.
TEST_F(CutTest, AReadingRacingATrimEndsAtTheNewFilesEnd) {
  test::FaultyFileSystem files;
  test::ManualClock clock;
  disk = std::make_shared<platform::disk::SystemDisk>(files, clock);
  chat_log = std::make_shared<ChatLogState>(dir / "chatlog.json", disk);
  write_log(log(), 6'000'000);
  const std::vector<std::string> names = {"Aelrin"};
  // The first reading finds nothing to hand over but sets the place to the end of the log, which
  // gives the trim an offset to move.
  EXPECT_THAT(read_new_lines(*chat_log, folder(), "m1", names, kNow), IsEmpty());
  ASSERT_EQ(state().positions[key()], fs::file_size(log()));

  std::atomic<bool> renamed{false};
  std::atomic<bool> started{false};
  std::future<void> reading;
  // The hook runs ahead of each file system call and lets all of them through by returning no
  // error. It serves here to act at an exact moment inside the trim.
  files.set_fault([&](const test::FsCall& call) -> std::optional<int> {
    if (call.op == test::FsOp::Rename && call.to == log()) {
      renamed = true;
    } else if (renamed && !started.exchange(true)) {
      // The log is replaced; the trim has not shifted the offsets yet.
      reading =
          std::async(std::launch::async, [&] { read_new_lines(*chat_log, folder(), "m1", names, kNow); });
      // The wait gives a reading that does not hold back the time to finish in the gap. It must
      // have a limit: a correct reading waits for the trim, and the trim is waiting here.
      reading.wait_for(std::chrono::milliseconds(500));
    }
    return std::nullopt;
  });
  ASSERT_TRUE(trim(*chat_log, folder(), kNow));
  // Without this check the test would pass even if the hook had never started a reading.
  ASSERT_TRUE(reading.valid());
  reading.get();
  // The hook refers to local variables of this test, so it is removed once the race is over.
  files.set_fault({});
  EXPECT_EQ(state().positions[key()], fs::file_size(log()));
  EXPECT_EQ(parse(test::read_file(dir / "chatlog.json")).value().files.at(key()).offset,
            fs::file_size(log()));
}

// Quit's write of the places read to, asked while a trim holds the chat
// log's state just before its rename, ends within its wait and leaves the
// places to the trim, which writes them itself.
TEST_F(CutTest, QuitsFlushDuringATrimDoesNotWaitForTheTrim) {
  using namespace std::chrono_literals;
  write_log(log(), 6'000'000);
  const std::vector<std::string> names = {"Aelrin"};
  EXPECT_THAT(read_new_lines(*chat_log, folder(), "m1", names, kNow), IsEmpty());

  // `entered` tells the test that the trim has reached its check and holds the state; `release`
  // lets the trim go on.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> told{false};
  auto cutting = std::async(std::launch::async, [&] {
    return trim(*chat_log, folder(), kNow, [&] {
      // A promise may be set once and throws the second time, so the flag guards against the check
      // being run again.
      if (!told.exchange(true)) entered.set_value();
      // Bounded, so that a flush that waits for the trim fails the test
      // rather than hanging it.
      released.wait_for(10s);
      return IoStatus(ok_unit);
    });
  });
  entered.get_future().wait();
  const auto start = std::chrono::steady_clock::now();
  // The flush gives up after its 200 ms and answers false, because the places were not written by
  // it.
  EXPECT_FALSE(flush_within(chat_log, kNow + 1, 200ms));
  // Five seconds lie well above the 200 ms and below the 10 s the check may hold the trim. A slow
  // machine still passes, while a flush that waits for the trim does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  release.set_value();
  ASSERT_TRUE(cutting.get());
  EXPECT_EQ(parse(test::read_file(dir / "chatlog.json")).value().files.at(key()).offset,
            fs::file_size(log()));

  // The flush left waiting ends once the trim has let go, and holds the
  // state no longer.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The flush left behind keeps its own share of the state. The count falling to 1 shows that this
  // share is gone and just the fixture's is left.
  while (chat_log.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(chat_log.use_count(), 1);
  // With the state free again the same call succeeds and must leave the trimmed offset as it is.
  EXPECT_TRUE(flush_within(chat_log, kNow + 2, 10s));
  EXPECT_EQ(parse(test::read_file(dir / "chatlog.json")).value().files.at(key()).offset,
            fs::file_size(log()));
}

TEST_F(CutTest, ALogThatChangesBeforeTheReplacementIsLeftAsItWas) {
  write_log(log(), 6'000'000);
  {
    auto g = guard();
    // This place lies behind the cut, so a shift made in spite of the refusal would change it to
    // another number.
    g->positions[key()] = 4'000'000;
  }
  // The second row appends to the log from inside the check and then agrees. The trim must
  // therefore look at the log once more after the check, or the appended line would be lost with
  // the replaced file.
  const struct {
    std::string name;
    std::function<IoStatus()> check;
    std::string answer;
    std::string appended;
  } cases[] = {
      {"the check refuses",
       [] {
         return IoStatus(fail(IoError{IoErrorKind::Busy, "a game runs", {}}));
       },
       "a game runs", ""},
      {"a line is appended",
       [this] {
         std::ofstream(log(), std::ios::binary | std::ios::app) << "a line written meanwhile\n";
         return IoStatus(ok_unit);
       },
       std::string(kChangedWhileTrimmed), "a line written meanwhile\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = test::read_file(log());
    auto cut = trim(*chat_log, folder(), kNow, c.check);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message, c.answer);
    EXPECT_EQ(test::read_file(log()), before + c.appended);
    EXPECT_EQ(state().positions[key()], 4'000'000u);
    EXPECT_FALSE(fs::exists(dir / "chatlog.json"));
    // The new content is written beside the log before it takes its place, so a refusal has to
    // remove it again.
    for (const auto& entry : fs::directory_iterator(log().parent_path()))
      EXPECT_EQ(entry.path().filename(), "WoWChatLog.txt") << "no temporary file is left";
  }
}

}  // namespace
}  // namespace tessary::sync::chatlog::trim_cases

namespace tessary::sync::chatlog_watch {
namespace {

namespace fs = std::filesystem;
using chatlog::kTrimKeep;

constexpr std::int64_t kNow = 1'800'000'000;

// The watch over a sync engine whose files go through a file system that
// can fail, two chosen folders, and an offer for each.
class AnswerTest : public ::testing::Test {
 public:
  AnswerTest() {
    // The folders are chosen before the watch is used, because an answer is accepted for a chosen
    // folder only.
    tree.folders->set({folder(0), folder(1)});
    watch = std::make_shared<ChatLogWatch>(WatchParts{
        .state = std::make_shared<chatlog::ChatLogState>(dir / "chatlog.json", disk),
        .queue = std::make_shared<requests::RequestsQueue>(requests::QueueParts{}),
        .sync = tree.engine,
        .games = games,
        .unix_now = [] { return kNow; },
    });
    // The offers are put in by hand, so a test can answer one without running a step of the watch
    // first. Their sizes are not those of the logs.
    watch->watched().lock()->offers = {{folder(0), 100}, {folder(1), 200}};
  }

  fs::path folder(int n) const { return dir / ("wow" + std::to_string(n)) / "_classic_"; }
  fs::path log(int n) const { return folder(n) / "Logs" / "WoWChatLog.txt"; }
  // The log as chat lines, or, when `sparse`, as a file of that size only.
  void size_log(int n, std::uint64_t size, bool sparse = false) {
    fs::create_directories(log(n).parent_path());
    if (!sparse) {
      std::string text;
      while (text.size() < size) text += "12/14 19:35:11.123  [Guild] Mirelle: hello there\n";
      // The surplus is cut from the front, which gives exactly `size` bytes and a whole last line.
      test::write_file(log(n), text.substr(text.size() - size));
      return;
    }
    // Opening in append mode creates the file if needed and keeps what it holds. The resize then
    // extends it with zero bytes, so sizes above 100 MB take next to no time or disk space.
    std::ofstream(log(n), std::ios::binary | std::ios::app).flush();
    fs::resize_file(log(n), size);
  }
  void not_now_sizes(const nlohmann::json& sizes) {
    // The settings file is replaced as a whole, so this setting is the only one left in it.
    test::write_file(tree.engine->settings_path(), nlohmann::json{{"chatLogNotNow", sizes}}.dump());
  }
  nlohmann::json not_now_sizes() {
    return nlohmann::json::parse(test::read_file(tree.engine->settings_path()))
        .value("chatLogNotNow", nlohmann::json::object());
  }
  std::vector<fs::path> offered() {
    std::vector<fs::path> out;
    for (const ChatLogOffer& offer : offers(*watch)) out.push_back(offer.folder);
    return out;
  }

  test::FaultyFileSystem files;
  test::ManualClock clock;
  // Members are built in the order they stand in: the tree's disk works on `files` and `clock`,
  // and `dir` and `disk` below are taken from the tree.
  test::SyncTree tree{std::make_shared<platform::disk::SystemDisk>(files, clock)};
  const fs::path& dir = tree.dir.path();
  std::shared_ptr<platform::disk::Disk> disk = tree.disk;
  std::shared_ptr<test::FakeGames> games = std::make_shared<test::FakeGames>();
  std::shared_ptr<ChatLogWatch> watch;
};

TEST_F(AnswerTest, TrimCutsTakesBackNotNowAndForgetsTheOffer) {
  // The first size leaves nothing to cut. It must still count as a success, with the earlier "not
  // now" taken back and the offer gone.
  for (const std::uint64_t size : {kTrimKeep, kTrimKeep + 4'000}) {
    SCOPED_TRACE(size);
    size_log(0, size);
    not_now_sizes({{game::path_key(folder(0)), 1}, {game::path_key(folder(1)), 2}});
    // The first round has used up the offer of folder 0, so both are put back for the second.
    watch->watched().lock()->offers = {{folder(0), 100}, {folder(1), 200}};
    log::Capture captured;
    ASSERT_TRUE(trim(*watch, folder(0)));
    EXPECT_LE(fs::file_size(log(0)), kTrimKeep);
    EXPECT_EQ(not_now_sizes(), (nlohmann::json{{game::path_key(folder(1)), 2}}));
    EXPECT_EQ(offered(), std::vector{folder(1)});
    EXPECT_FALSE(captured.contains(log::Level::Warn, kLogTarget, "trimmed"));
  }
}

TEST_F(AnswerTest, TheChosenFolderNamedInAnotherLetterCaseIsTheOneUsed) {
  size_log(0, kTrimKeep + 4'000);
  // Two parents up from the game folder is the temporary folder, so both names below it are
  // spelled in capitals.
  fs::path shouting = folder(0).parent_path().parent_path() / "WOW0" / "_CLASSIC_";
  ASSERT_TRUE(trim(*watch, shouting));
  EXPECT_LE(fs::file_size(log(0)), kTrimKeep);
  EXPECT_FALSE(fs::exists(shouting));
  // The trim has taken this folder's offer away already, and "not now" is accepted all the same.
  // It stores the size of the log as it is after the trim.
  ASSERT_TRUE(not_now(*watch, shouting));
  EXPECT_EQ(not_now_sizes(), (nlohmann::json{{game::path_key(folder(0)), fs::file_size(log(0))}}));
}

TEST_F(AnswerTest, AFolderThatIsNotChosenIsRefusedAndNothingIsTouched) {
  const fs::path stranger = dir / "elsewhere" / "_retail_";
  fs::create_directories(stranger / "Logs");
  // The log is big enough to be cut, so its unchanged size shows that the folder was refused and
  // not just found too small.
  test::write_file(stranger / "Logs" / "WoWChatLog.txt", std::string(kTrimKeep + 10, '\n'));
  not_now_sizes({{"x", 1}});
  const std::string settings = test::read_file(tree.engine->settings_path());
  // The parent of a chosen folder and a folder inside one are refused as well: the match is on the
  // whole path, not on its beginning.
  for (const fs::path& asked : {stranger, folder(0).parent_path(), folder(0) / "Logs"}) {
    SCOPED_TRACE(asked.string());
    EXPECT_EQ(trim(*watch, asked).error(), "that folder is not a chosen game folder");
    EXPECT_EQ(not_now(*watch, asked).error(), "that folder is not a chosen game folder");
  }
  EXPECT_EQ(fs::file_size(stranger / "Logs" / "WoWChatLog.txt"), kTrimKeep + 10);
  EXPECT_EQ(test::read_file(tree.engine->settings_path()), settings);
  EXPECT_FALSE(fs::exists(dir / "chatlog.json"));
  EXPECT_EQ(offered(), (std::vector{folder(0), folder(1)}));
}

// A game that runs, runs from the start, or starts, or a log written to,
// between the first look and the replacement: the log and the offer stay.
TEST_F(AnswerTest, ATrimThatMustNotReplaceTheLogLeavesEverythingAsItWas) {
  // `on_any` runs each time the trim asks whether a game runs, and `asked` counts from 1. The
  // first ask comes before any work and its refusal is not logged. The second comes before the
  // replacement, and what happens from there on is a failed trim and is warned about.
  const struct {
    std::string name;
    std::function<void(AnswerTest&, int asked)> on_any;
    std::string answer;
    bool warned;
  } cases[] = {
      {"a game runs", [](AnswerTest& t, int) { t.games->any = true; }, "WoW is running", false},
      {"a game starts meanwhile", [](AnswerTest& t, int asked) { t.games->any = asked > 1; },
       "WoW is running", true},
      {"the log grows meanwhile",
       [](AnswerTest& t, int asked) {
         if (asked == 2) std::ofstream(t.log(0), std::ios::binary | std::ios::app) << "more\n";
       },
       "the chat log changed while it was trimmed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_log(0, kTrimKeep + 4'000);
    not_now_sizes({{game::path_key(folder(0)), 1}});
    {
      auto state = chatlog::lock_state(*watch->parts().state);
      state->positions[game::path_key(folder(0))] = 4'096;
    }
    const std::string before = test::read_file(log(0));
    int asked = 0;
    // The rows before may have left this true, so it is set back before the hook is replaced.
    games->any = false;
    games->on_any = [&, on_any = c.on_any] { on_any(*this, ++asked); };
    log::Capture captured;

    auto answered = trim(*watch, folder(0));
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error(), c.answer);
    // The last row adds a line, so the log is compared by its beginning: nothing that was there
    // may be missing.
    EXPECT_TRUE(test::read_file(log(0)).starts_with(before));
    EXPECT_EQ(chatlog::lock_state(*watch->parts().state)->positions[game::path_key(folder(0))], 4'096u);
    EXPECT_EQ(not_now_sizes(), (nlohmann::json{{game::path_key(folder(0)), 1}}));
    EXPECT_EQ(offered(), (std::vector{folder(0), folder(1)}));
    EXPECT_EQ(captured.contains(
                  log::Level::Warn, kLogTarget,
                  fmt::format("the chat log in {} could not be trimmed: {}", folder(0).string(), c.answer)),
              c.warned);
  }
}

// A game the process list does not know (another launcher, another Wine
// layout) appends to the log it opened. Renamed over, the log would lose
// every line it writes from then on into the deleted file.
TEST_F(AnswerTest, ALogAnotherProgramHoldsOpenIsNotReplaced) {
  size_log(0, kTrimKeep + 4'000);
  const std::string before = test::read_file(log(0));
  // The path is made into a string before the fork, because building one in the child could
  // allocate memory.
  const std::string path = log(0).string();
  // The child uses `ready` to report that it has opened the log, and the parent uses `go` to let
  // it write.
  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // Only calls safe after a fork from here on.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    char byte = fd < 0 ? 'x' : 'r';
    // The read blocks until the parent has had its answer from the trim, so the log stays open for
    // the whole of it. Any failure ends the child with status 1, which the parent checks.
    if (::write(ready[1], &byte, 1) != 1 || fd < 0 || ::read(go[0], &byte, 1) != 1) ::_exit(1);
    constexpr char kLine[] = "a line written after the trim\n";
    ::_exit(::write(fd, kLine, sizeof kLine - 1) == sizeof kLine - 1 ? 0 : 1);
  }
  ::close(ready[1]);
  ::close(go[0]);
  char byte = 0;
  // The read also ends if the child dies early, because the parent has closed its own writing end;
  // the count is then 0 and the test stops.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'r');

  auto answered = trim(*watch, folder(0));
  // The child is let go before the answer is checked, so it ends and is collected even when the
  // trim answers wrongly.
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ::close(ready[0]);
  ::close(go[1]);
  EXPECT_EQ(status, 0);
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error(), kHeldOpen);
  // The line written through the child's old descriptor is in the file at the log's path, which
  // proves that the file was not replaced.
  EXPECT_EQ(test::read_file(log(0)), before + "a line written after the trim\n");
  EXPECT_EQ(offered(), (std::vector{folder(0), folder(1)}));
}

TEST_F(AnswerTest, AFailedRewriteIsWarnedAndAnsweredAsItsText) {
  size_log(0, kTrimKeep + 4'000);
  const std::string before = test::read_file(log(0));
  // The new content can be written and just the last step fails, so the log must be found whole at
  // its old path.
  files.set_fault([](const test::FsCall& call) -> std::optional<int> {
    return call.op == test::FsOp::Rename ? std::optional(EIO) : std::nullopt;
  });
  log::Capture captured;
  auto answered = trim(*watch, folder(0));
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error(), IoError::from_errno(EIO).message);
  EXPECT_EQ(test::read_file(log(0)), before);
  EXPECT_TRUE(captured.contains(log::Level::Warn, kLogTarget, "the chat log in "));
  EXPECT_EQ(offered(), (std::vector{folder(0), folder(1)}));
}

TEST_F(AnswerTest, ASettingsWriteThatFailsAfterATrimIsOnlyWarned) {
  size_log(0, kTrimKeep + 4'000);
  // The stored size gives the trim something to take back, and so a reason to write the settings.
  not_now_sizes({{game::path_key(folder(0)), 1}});
  const fs::path settings = tree.engine->settings_path();
  files.set_fault([settings](const test::FsCall& call) -> std::optional<int> {
    // The fault is limited to the temporary file the settings are written through. The trim's own
    // files and chatlog.json still work, so the failure comes after the log has been cut.
    const bool settings_temp = call.op == test::FsOp::Open &&
                               call.path.parent_path() == settings.parent_path() &&
                               call.path.filename().string().starts_with(".config.json");
    return settings_temp ? std::optional(ENOSPC) : std::nullopt;
  });
  log::Capture captured;
  ASSERT_TRUE(trim(*watch, folder(0)));
  EXPECT_LE(fs::file_size(log(0)), kTrimKeep);
  EXPECT_TRUE(
      captured.contains(log::Level::Warn, kLogTarget, "config.json could not be written after a trim: "));
  // The offer goes although the settings failed: the log is short now, and there is nothing left
  // to offer.
  EXPECT_EQ(offered(), std::vector{folder(1)});
}

TEST_F(AnswerTest, NotNowKeepsTheSizeAndTheOfferComesBackAHundredMebibytesLater) {
  size_log(0, 150'000'000, true);
  ASSERT_TRUE(not_now(*watch, folder(0)));
  EXPECT_EQ(not_now_sizes(), (nlohmann::json{{game::path_key(folder(0)), 150'000'000}}));
  EXPECT_EQ(offered(), std::vector{folder(1)});
  const struct {
    std::uint64_t size;
    // A hundred mebibytes are 104,857,600 bytes, so after "not now" at 150,000,000 the offer
    // returns at 254,857,600 and not one byte earlier. Folder 1 has no log, so its offer put in by
    // hand is gone after the first step.
    std::vector<fs::path> offered;
  } steps[] = {{150'000'000, {}}, {254'857'599, {}}, {254'857'600, {folder(0)}}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.size);
    size_log(0, s.size, true);
    step(*watch);
    EXPECT_EQ(offered(), s.offered);
  }
}

TEST_F(AnswerTest, NotNowWithoutALogFailsAndKeepsTheOffer) {
  auto answered = not_now(*watch, folder(0));
  ASSERT_FALSE(answered);
  // The size to store comes from the log itself. Without one there is nothing to store, so the
  // settings file is not created and the offer stays open.
  EXPECT_EQ(answered.error(), IoError::from_errno(ENOENT).message);
  EXPECT_EQ(offered(), (std::vector{folder(0), folder(1)}));
  EXPECT_FALSE(fs::exists(tree.engine->settings_path()));
}

TEST_F(AnswerTest, OffersOfFoldersDifferingInLetterCaseGoWithOneAnswer) {
  const fs::path shouting = folder(0).parent_path() / "_CLASSIC_";
  // Both spellings exist as separate folders here, each with its own log, and both are chosen.
  tree.folders->set({folder(0), shouting});
  size_log(0, 110'100'480, true);
  fs::create_directories(shouting / "Logs");
  std::ofstream(shouting / "Logs" / "WoWChatLog.txt").flush();
  fs::resize_file(shouting / "Logs" / "WoWChatLog.txt", 120'000'000);
  // This time the offers come from a real step, which finds both logs large enough: 110,100,480
  // bytes are 105 MiB.
  step(*watch);
  ASSERT_EQ(offered(), (std::vector{folder(0), shouting}));
  ASSERT_TRUE(not_now(*watch, shouting));
  // The answer named one spelling, yet both offers are gone, since the two are treated as the same
  // folder.
  EXPECT_EQ(offered(), std::vector<fs::path>{});
}

}  // namespace
}  // namespace tessary::sync::chatlog_watch

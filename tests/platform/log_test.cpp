/*
 * Checks the log from the text of one line up to whole files written by several threads. The
 * fixture gives each test a folder of its own and a clock it can set, so that lines and the names
 * of files set aside can be foretold exactly. start, stop and the logging calls share one log for
 * the process, so a test starts it on its folder and the fixture stops it before the folder goes.
 * Capture is the other way in, recording lines without any file.
 */
#include "platform/log.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tessary::platform::log {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The fields run year, month, day, hour, minute, second. With the time fixed, expected lines can
// be written out as literals.
constexpr LocalTime kNow{2025, 1, 31, 14, 5, 9};

// Puts the time at that many seconds after 14:05:00, so 75 gives 14:06:15. Minutes are not carried
// into hours, so the argument has to stay below 3300.
LocalTime at_second(int second) {
  LocalTime t = kNow;
  t.minute += second / 60;
  t.second = second % 60;
  return t;
}

// Uses the log's own stamp, whose format is checked against literals in LogFormatTest.
std::string set_aside_name(const LocalTime& t) { return "app_" + set_aside_stamp(t) + ".log"; }

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so afterwards the string holds the real path.
    std::string pattern = (fs::temp_directory_path() / "tessary-log-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // The running log has its file in this folder and a clock that points at this fixture, so it
    // is stopped before either goes away.
    stop();
    fs::remove_all(folder_);
  }

  FileLogSettings settings(std::uint64_t largest = kLargestFile) {
    FileLogSettings s = log_plugin(folder_, largest);
    // The clock reads now_ at the time of the call, so a test moves the log's time by assigning
    // now_, without a new start.
    s.clock = [this] { return now_; };
    return s;
  }

  // A file that is missing reads as an empty string, so an empty result does not show that the
  // file exists.
  std::string read(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  void put(const std::string& name, const std::string& content) const {
    std::ofstream(folder_ / name, std::ios::binary) << content;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder_)) out.push_back(e.path().filename().string());
    // A directory is listed in no set order. Sorted, "app.log" comes before the "app_..." names,
    // since '.' is below '_'.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path folder_;
  LocalTime now_ = kNow;
};

TEST(LogFormatTest, LineIsDateTimeTargetLevelAndMessage) {
  EXPECT_EQ(format_line(kNow, "tessary_lib", Level::Info, "Tessary 1.4.0 started"),
            "[2025-01-31][14:05:09][tessary_lib][INFO] Tessary 1.4.0 started\n");
  // The year is padded to four digits, and an empty message still leaves the space after the
  // level.
  EXPECT_EQ(format_line({987, 12, 3, 0, 0, 0}, "tessary_lib::sync::round", Level::Warn, ""),
            "[0987-12-03][00:00:00][tessary_lib::sync::round][WARN] \n");
  EXPECT_EQ(set_aside_stamp(kNow), "2025-01-31_14-05-09");
  EXPECT_EQ(set_aside_stamp({2024, 11, 2, 23, 59, 0}), "2024-11-02_23-59-00");
}

TEST(LogFormatTest, EscapesControlCharactersAndStrayBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"first\nsecond", "first\\nsecond"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"next line \xc2\x85 csi \xc2\x9b", "next line \\u0085 csi \\u009b"},
      {"C:\\Program Files (x86)\\World of Warcraft", "C:\\Program Files (x86)\\World of Warcraft"},
      {"Zoë 😀 ½", "Zoë 😀 ½"},
      {"stray \xff \x9b end", "stray \\xff \\x9b end"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape(in), out) << in;
}

TEST_F(LogTest, WritesInfoAndAboveInTheLineFormat) {
  ASSERT_TRUE(start(settings()));
  info("tessary_lib", "Tessary 1.4.0 started");
  warn("tessary_lib::settings", "config.json could not be read, so the defaults serve: {}", "bad JSON");
  debug("tessary_lib", "dropped");
  trace("tessary_lib", "dropped {}", 2);
  error("tessary_lib::sync::round", "round {} failed: {}", 7, "no network");
  // Nothing is flushed first: a line has to be in the file once its call has returned.
  EXPECT_EQ(read("app.log"),
            "[2025-01-31][14:05:09][tessary_lib][INFO] Tessary 1.4.0 started\n"
            "[2025-01-31][14:05:09][tessary_lib::settings][WARN] config.json could not be read, so the "
            "defaults serve: bad JSON\n"
            "[2025-01-31][14:05:09][tessary_lib::sync::round][ERROR] round 7 failed: no network\n");
  EXPECT_FALSE(enabled(Level::Debug));
  EXPECT_TRUE(enabled(Level::Info));
}

// The toolkit's and the libraries' lines, through GLib's writer.
TEST_F(LogTest, GlibsLinesComeUnderTheirDomainWithoutDebug) {
  take_glib_lines();
  ASSERT_TRUE(start(settings()));
  // GLib's levels are mapped onto the log's own: critical becomes ERROR, and message and info
  // become INFO. A missing domain is written as "glib".
  g_log("Gtk", G_LOG_LEVEL_WARNING, "gtk_widget_show: assertion '%s' failed", "GTK_IS_WIDGET (widget)");
  g_log("GLib-GIO", G_LOG_LEVEL_CRITICAL, "critical");
  g_log("WebKit", G_LOG_LEVEL_MESSAGE, "a message");
  g_log("WebKit", G_LOG_LEVEL_DEBUG, "dropped");
  g_log_structured("Tray", G_LOG_LEVEL_INFO, "MESSAGE", "structured %d", 7);
  g_log(nullptr, G_LOG_LEVEL_WARNING, "no domain\nsecond line");
  EXPECT_EQ(read("app.log"),
            "[2025-01-31][14:05:09][Gtk][WARN] gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed\n"
            "[2025-01-31][14:05:09][GLib-GIO][ERROR] critical\n"
            "[2025-01-31][14:05:09][WebKit][INFO] a message\n"
            "[2025-01-31][14:05:09][Tray][INFO] structured 7\n"
            "[2025-01-31][14:05:09][glib][WARN] no domain\\nsecond line\n");
  // GLib's lines are still taken over after this, so they must find another way out than the
  // closed file.
  stop();
  g_log("Gtk", G_LOG_LEVEL_WARNING, "after the log: to standard error");
  EXPECT_EQ(read("app.log").find("after the log"), std::string::npos);
}

TEST_F(LogTest, OneCallIsOneLineWhateverTheMessageHolds) {
  ASSERT_TRUE(start(settings()));
  // The line breaks come in through an argument, so the escaping has to cover the formatted
  // message and not just the format string.
  warn("tessary_lib", "the game's file {} could not be read", "Saved\nVariables\r\x1b[2J");
  EXPECT_EQ(
      read("app.log"),
      "[2025-01-31][14:05:09][tessary_lib][WARN] the game's file Saved\\nVariables\\r\\x1b[2J could not be "
      "read\n");
}

TEST_F(LogTest, AppendsToTheExistingFile) {
  put("app.log", "earlier line\n");
  ASSERT_TRUE(start(settings()));
  info("tessary_lib", "again");
  EXPECT_EQ(read("app.log"), "earlier line\n[2025-01-31][14:05:09][tessary_lib][INFO] again\n");
}

TEST_F(LogTest, LinesGoNowhereBeforeStartAndAfterStop) {
  info("tessary_lib", "before");
  // Logging before the start must not even create the file.
  EXPECT_THAT(names(), ElementsAre());
  ASSERT_TRUE(start(settings()));
  info("tessary_lib", "while");
  stop();
  info("tessary_lib", "after");
  // With no log running, a flush has to be harmless.
  flush();
  EXPECT_EQ(read("app.log"), "[2025-01-31][14:05:09][tessary_lib][INFO] while\n");
}

TEST_F(LogTest, FolderAndFileArePrivate) {
  struct Case {
    fs::path folder;
    bool existing;
  };
  // The first folder has to be created along with its parent. The second exists with wider
  // permissions, which the start must narrow on both the folder and the file.
  const Case cases[] = {{folder_ / "missing" / "data", false}, {folder_ / "open", true}};
  for (const Case& c : cases) {
    if (c.existing) {
      fs::create_directories(c.folder);
      fs::permissions(c.folder, fs::perms(0755));
      std::ofstream(c.folder / "app.log") << "x\n";
      fs::permissions(c.folder / "app.log", fs::perms(0644));
    }
    FileLogSettings s = settings();
    s.folder = c.folder;
    // The second case starts while the first one's log is still running, so a successful start
    // replaces the running log.
    ASSERT_TRUE(start(s)) << c.folder;
    EXPECT_EQ(fs::status(c.folder).permissions() & fs::perms::all, fs::perms(0700)) << c.folder;
    EXPECT_EQ(fs::status(c.folder / "app.log").permissions() & fs::perms::all, fs::perms(0600)) << c.folder;
  }
}

TEST_F(LogTest, AFailedStartKeepsTheRunningLog) {
  ASSERT_TRUE(start(settings()));
  // Three reasons for a start to fail: the folder is a plain file, app.log is a directory, and
  // app.log is a symbolic link.
  put("plain", "a file, not a folder");
  fs::create_directory(folder_ / "dir");
  fs::create_directory(folder_ / "dir" / "app.log");
  fs::create_directory(folder_ / "link");
  fs::create_symlink(folder_ / "plain", folder_ / "link" / "app.log");
  for (const char* sub : {"plain", "dir", "link"}) {
    FileLogSettings s = settings();
    s.folder = folder_ / sub;
    IoStatus status = start(s);
    ASSERT_FALSE(status) << sub;
    EXPECT_FALSE(status.error().message.empty());
  }
  info("tessary_lib", "still here");
  EXPECT_EQ(read("app.log"), "[2025-01-31][14:05:09][tessary_lib][INFO] still here\n");
  // The link led here, so unchanged content shows that nothing was written through it.
  EXPECT_EQ(read("plain"), "a file, not a folder");
}

// The largest size at start and the first line's size decide whether, and
// when, the file is set aside: a file may reach the limit but never pass it.
TEST_F(LogTest, SetsAsideAtTheLimitNeverPastIt) {
  const std::string message = "Tessary 1.4.0 started";
  // This line is 64 bytes: 42 up to the message, 21 of message and the line break.
  const std::uint64_t line = format_line(kNow, "tessary_lib", Level::Info, message).size();
  struct Case {
    std::uint64_t size;
    bool aside_at_start;
    bool aside_at_first_line;
  };
  // At start a file is set aside once its size has reached the limit. At a line it is set aside if
  // the line would take it past the limit. With a line of 64 bytes, a file 63 below the limit is
  // set aside, while one 64 below is filled exactly and stays.
  const Case cases[] = {
      {kLargestFile, true, false},         {kLargestFile + 10, true, false},
      {kLargestFile - 1, false, true},     {kLargestFile - line + 1, false, true},
      {kLargestFile - line, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The log of the case before is still running here, and the start below moves it to the new
    // file.
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    put("app.log", std::string(c.size, 'x'));
    ASSERT_TRUE(start(settings()));
    const std::string aside = set_aside_name(kNow);
    EXPECT_EQ(fs::exists(folder_ / aside), c.aside_at_start);
    info("tessary_lib", message);
    if (c.aside_at_start || c.aside_at_first_line) {
      EXPECT_THAT(names(), ElementsAre("app.log", aside));
      // The old file keeps its size, so the line went whole into the new one.
      EXPECT_EQ(fs::file_size(folder_ / aside), c.size);
      EXPECT_EQ(fs::file_size(folder_ / "app.log"), line);
    } else {
      EXPECT_THAT(names(), ElementsAre("app.log"));
      EXPECT_EQ(fs::file_size(folder_ / "app.log"), kLargestFile);
    }
  }
}

TEST_F(LogTest, KeepsTheTwoNewestSetAsideFilesWithTheirLines) {
  FileLogSettings s = settings(300);
  ASSERT_TRUE(start(s));
  // The two-digit number and the fixed tail make the lines equally long, 91 bytes each. Three take
  // 273 of the 300 bytes, and a fourth would pass the limit.
  auto message = [](int i) { return fmt::format("line {:02} {}", i, std::string(40, 'x')); };
  const std::uint64_t line = format_line(kNow, "tessary_lib", Level::Info, message(0)).size();
  ASSERT_EQ(300 / line, 3u);  // three lines a file
  for (int i = 0; i < 20; ++i) {
    now_ = at_second(i * 5);  // crosses into the next minute
    info("tessary_lib", message(i));
  }
  // Set aside before lines 3, 6, ..., 18; the last two held lines 12-14 and 15-17.
  const std::string older = set_aside_name(at_second(15 * 5));
  const std::string newer = set_aside_name(at_second(18 * 5));
  EXPECT_THAT(names(), ElementsAre("app.log", older, newer));
  auto lines_of = [&](int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i)
      out += format_line(at_second(i * 5), "tessary_lib", Level::Info, message(i));
    return out;
  };
  EXPECT_EQ(read(older), lines_of(12, 14));
  EXPECT_EQ(read(newer), lines_of(15, 17));
  EXPECT_EQ(read("app.log"), lines_of(18, 19));
}

TEST_F(LogTest, ALineLongerThanTheLimitGetsAFileOfItsOwn) {
  ASSERT_TRUE(start(settings(100)));
  // The whole line is 163 bytes against a limit of 100.
  const std::string long_line = format_line(kNow, "tessary_lib", Level::Info, std::string(120, 'l'));
  info("tessary_lib", std::string(120, 'l'));
  // The file was still empty, so the long line goes into it uncut and no empty file is set aside.
  EXPECT_THAT(names(), ElementsAre("app.log"));
  now_ = at_second(10);
  info("tessary_lib", "short");
  // Any further line is past the limit now, so the short one starts a new file.
  EXPECT_THAT(names(), ElementsAre("app.log", set_aside_name(now_)));
  EXPECT_EQ(read(set_aside_name(now_)), long_line);
}

TEST_F(LogTest, AtStartKeepsTheTwoNewestByTheTimeInTheirNames) {
  const std::vector<std::string> aside = {"app_2024-12-31_23-59-59.log", "app_2025-01-01_00-00-00.log",
                                          "app_2025-01-31_14-05-08.log"};
  // These lack the exact form of a set-aside name, through missing seconds, another ending or no
  // time at all. They are neither counted among the two nor removed.
  const std::vector<std::string> others = {"app_notes.log", "app_2025-01-01_00-00.log",
                                           "app_2025-01-01_00-00-00.txt", "config.json"};
  for (const auto& n : aside) put(n, n);
  for (const auto& n : others) put(n, n);
  // File times run the other way round; only the names count.
  auto t = fs::file_time_type::clock::now();
  for (std::size_t i = 0; i < aside.size(); ++i)
    fs::last_write_time(folder_ / aside[i], t - std::chrono::hours(static_cast<int>(i)));
  ASSERT_TRUE(start(settings()));
  // There is no app.log beforehand, so nothing is set aside here, and removing the oldest name is
  // the work of the start itself.
  std::vector<std::string> expected = {aside[1], aside[2], "app.log"};
  expected.insert(expected.end(), others.begin(), others.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
}

TEST_F(LogTest, AnEarlierFileOfTheSameNameMovesToBak) {
  const std::string aside = set_aside_name(kNow);
  put(aside, "set aside earlier this second\n");
  put("app.log", std::string(200, 'a'));
  // The 200 bytes have reached the limit, so the start sets the file aside under a name that is
  // already taken.
  ASSERT_TRUE(start(settings(200)));
  EXPECT_EQ(read(aside + ".bak"), "set aside earlier this second\n");
  EXPECT_EQ(read(aside), std::string(200, 'a'));
  EXPECT_EQ(read("app.log"), "");
  EXPECT_THAT(names(), ElementsAre("app.log", aside, aside + ".bak"));

  // The ".bak" copy counts as the older of the two and goes at the next setting aside.
  info("tessary_lib", std::string(60, 'b'));
  // Each of these two lines is 103 bytes, so the second would bring the file to 206 of 200 and
  // sets it aside.
  now_ = at_second(30);
  info("tessary_lib", std::string(60, 'c'));
  EXPECT_THAT(names(), ElementsAre("app.log", aside, set_aside_name(now_)));
  EXPECT_EQ(read(aside), std::string(200, 'a'));
}

TEST_F(LogTest, CaptureRecordsKeptLinesWithoutTheFile) {
  Capture capture;
  info("tessary_lib", "Tessary {} started", "1.4.0");
  debug("tessary_lib", "dropped");
  warn("tessary_lib::settings", "two\nlines");
  {
    // While the inner capture lives it takes the lines to itself, and the outer one must not see
    // this error.
    Capture inner;
    error("tessary_lib", "inner only");
    EXPECT_EQ(inner.entries().size(), 1u);
  }
  EXPECT_THAT(capture.entries(),
              ElementsAre(Capture::Entry{Level::Info, "tessary_lib", "Tessary 1.4.0 started"},
                          Capture::Entry{Level::Warn, "tessary_lib::settings", "two\\nlines"}));
  // A part of the message is enough for a match, but the level has to be the same.
  EXPECT_TRUE(capture.contains(Level::Warn, "tessary_lib::settings", "two"));
  EXPECT_FALSE(capture.contains(Level::Error, "tessary_lib::settings", "two"));
  EXPECT_THAT(names(), ElementsAre());
}

// Every line of every file must be one whole line of one thread, and each
// thread's lines must keep their order.
void expect_whole_lines(const std::string& text, int threads, std::map<int, int>& next_of_thread) {
  // A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_TRUE(text.empty() || text.back() == '\n');
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    int t = -1, n = -1;
    char tail[16] = {};
    ASSERT_EQ(
        std::sscanf(line.c_str(), "[2025-01-31][14:05:09][tessary_lib::test][INFO] thread %d line %d %15s",
                    &t, &n, tail),
        3)
        << line;
    ASSERT_TRUE(t >= 0 && t < threads) << line;
    // An empty message still gives the prefix and the line break. Less that break and plus the 160
    // characters of concurrent_message, this is the exact length, so a line cut short or run into
    // another is noticed.
    ASSERT_EQ(line.size(), format_line(kNow, "tessary_lib::test", Level::Info, "").size() - 1 + 160) << line;
    // Numbers may skip ahead, because lines can be gone with files already removed, but they must
    // not go back or repeat.
    ASSERT_GE(n, next_of_thread[t]) << line;
    next_of_thread[t] = n + 1;
  }
}

std::string concurrent_message(int t, int n) {
  std::string head = fmt::format("thread {} line {:04} ", t, n);
  return head + std::string(160 - head.size(), 'z');
}

void log_from_threads(int threads, int lines) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([t, lines] {
      for (int n = 0; n < lines; ++n) info("tessary_lib::test", concurrent_message(t, n));
    });
  // All threads have ended before this returns, so the callers read files that no longer change.
  for (auto& th : pool) th.join();
}

using LogConcurrencyTest = LogTest;

TEST_F(LogConcurrencyTest, ManyThreadsWriteWholeLinesOnly) {
  ASSERT_TRUE(start(settings()));
  // These are 3200 lines of 209 bytes, 668800 in all, which must fit below kLargestFile, as
  // app.log alone is read.
  log_from_threads(8, 400);
  flush();
  std::map<int, int> next;
  expect_whole_lines(read("app.log"), 8, next);
  for (int t = 0; t < 8; ++t) EXPECT_EQ(next[t], 400) << t;
}

TEST_F(LogConcurrencyTest, WholeLinesWhileFilesAreSetAside) {
  ASSERT_TRUE(start(settings(4096)));
  log_from_threads(8, 300);
  std::vector<std::string> files = names();
  // A file holds 19 lines of 209 bytes, so files are set aside many times over. The clock stands
  // still, so they all want the same name, which leaves app.log, the set-aside file and its
  // ".bak".
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(files.front(), "app.log");
  std::map<int, int> next;
  for (const std::string& f : files) {
    EXPECT_LE(fs::file_size(folder_ / f), 4096u) << f;
    // Order is tracked anew for each file, since names() sorts by name and puts the newest file,
    // app.log, first.
    std::map<int, int> order_within_file;
    expect_whole_lines(read(f), 8, order_within_file);
  }
}

}  // namespace
}  // namespace tessary::platform::log

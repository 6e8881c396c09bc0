/*
 * Drives the updater through check, download and install against a temporary installation of
 * version 1.0.0. Rig ties the pieces together: it signs releases with its own key, publishes them
 * into an in-memory FakeFetch, and hands the updater a launcher that records restarts. Checks come
 * first and keep what they found, download needs that find, and install needs the download, so the
 * tests also call them out of order. Results are read from return texts, recorded requests,
 * captured log lines and the links and files of the installation. A few tests use the real
 * SystemLauncher to cover failing starts and quitting.
 */
#include "platform/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/disk.h"
#include "platform/log.h"
#include "platform/updater_installation.h"
#include "support/installation.h"
#include "support/log_print.h"
#include "support/minisign.h"
#include "support/temp_dir.h"

namespace tessary::platform::updater {
namespace {

namespace fs = std::filesystem;
using test::bytes_of;
using test::link_name;
using test::MinisignKey;
using test::read_file;
using test::TempDir;

// The trailing slash matters, because object_url adds the encoded object name directly behind it.
const std::string kBase = "https://storage.example/v0/b/tessary-prod.appspot.com/o/";

// The downloads base as a table of objects; every request is recorded.
class FakeFetch final : public Fetch {
 public:
  struct Request {
    std::string path;
    std::uint64_t most;
    std::chrono::seconds time_out;
    // Lets whole request lists be compared at once, so an extra, missing or reordered request
    // fails a test.
    bool operator==(const Request&) const = default;
  };

  Result<Bytes, std::string> fetch(std::string_view path, std::uint64_t most,
                                   std::chrono::seconds time_out) override {
    // Recorded before the lookup, so requests that end in a failure are counted as well.
    requests.push_back({std::string(path), most, time_out});
    // Failures win over objects, so a test can break a published path and later mend it without
    // publishing again.
    if (auto failure = failures.find(std::string(path)); failure != failures.end())
      return fail(failure->second);
    auto object = objects.find(std::string(path));
    if (object == objects.end()) return fail(std::string("HTTP status 404"));
    // Keeps to the caller's limit as a real fetch must; an object of exactly that size is still
    // delivered.
    if (object->second.size() > most) return fail(std::string("the answer is too large"));
    return Bytes(object->second.begin(), object->second.end());
  }

  // Both maps are keyed by the plain object path, before any percent-encoding.
  std::map<std::string, std::string> objects;
  std::map<std::string, std::string> failures;
  std::vector<Request> requests;
};

// Records restarts and answers them with a failure, so install returns.
class FakeLauncher final : public UpdateLauncher {
 public:
  struct Restart {
    fs::path program;
    std::vector<std::string> arguments;
    bool operator==(const Restart&) const = default;
  };
  std::string restart(const fs::path& program, std::span<const std::string> arguments) override {
    // The span is copied because the record is read after the call, when the caller's arguments
    // may be gone.
    restarts.push_back({program, {arguments.begin(), arguments.end()}});
    return "the launcher is a stand-in";
  }
  // The interface requires that this never returns, so it must end the process itself.
  [[noreturn]] void quit_for_installer() override { std::_Exit(0); }

  std::vector<Restart> restarts;
};

// An installation running 1.0.0, the downloads base and a key of its own.
struct Rig {
  // Declared first, so the folder exists before the constructor body builds the installation in it
  // and is destroyed after the other members.
  TempDir dir;
  MinisignKey key = test::make_minisign_key();
  std::shared_ptr<FakeFetch> fetch = std::make_shared<FakeFetch>();
  // Held by the base type so that a test can put a SystemLauncher here. That has to happen before
  // updater() is called, since parts() passes on the pointer held at that moment.
  std::shared_ptr<UpdateLauncher> launcher = std::make_shared<FakeLauncher>();
  fs::path program;

  Rig() { program = test::make_installation(dir.path(), "1.0.0", "the running program"); }

  fs::path root() const { return dir / "tessary"; }
  // Valid only while the launcher is still the FakeLauncher set above; the cast is not checked.
  FakeLauncher& fake_launcher() { return static_cast<FakeLauncher&>(*launcher); }

  UpdaterParts parts() {
    // The two arguments let the install test tell the modes apart, and the space in the second
    // shows that arguments are passed on as a list rather than joined into a command line.
    return {kBase, "1.0.0", dir.path(), program, {"--autostart", "a b"}, fetch, launcher};
  }

  // The expectation here does not stop the test, so a failure is reported and null is returned.
  std::unique_ptr<Updater> updater() {
    auto made = make_updater(key.configured(), parts());
    EXPECT_TRUE(made) << made.error();
    return made ? std::move(*made) : nullptr;
  }

  // Publishes a release: its program and the manifest naming it, signed.
  void publish(const std::string& version, const std::string& release, std::string signature = "") {
    // An empty signature means a good one, made for this version and these bytes. A caller's own
    // text goes into the manifest unchanged, which is how the damaged signatures get in.
    if (signature.empty()) signature = test::sign(key, bytes_of(release), trusted_comment(version));
    // The JSON library turns a list of pairs that start with a string into an object, so the
    // doubled braces are needed: each inner pair is one key with its value.
    nlohmann::json manifest = {{"version", version},
                               {"platforms", {{"linux-x86_64", {{"signature", signature}}}}}};
    // The manifest has one fixed path, so publishing again replaces it, while programs of other
    // versions stay at their own paths.
    fetch->objects[std::string(kManifestPath)] = manifest.dump();
    fetch->objects[release_path(version)] = release;
  }

  std::vector<std::string> versions() const { return test::names_in(root() / "versions"); }
};

// Folds the three outcomes into one text: "error: " with the reason, the version found, or "none"
// when there is nothing to offer.
std::string check_answer(Updater& updater) {
  auto found = updater.check();
  if (!found) return "error: " + found.error();
  return found->value_or("none");
}

TEST(UpdaterTest, AsksForTheManifestAndTheReleaseAtTheirAddresses) {
  // The whole path is one object name, so its slashes become %2F and the plus of a build tag
  // becomes %2B. Letters, digits and the marks ~ _ . - stay as they are, and a character outside
  // ASCII is encoded byte by byte, so é gives %C3%A9.
  EXPECT_EQ(object_url(kBase, kManifestPath), kBase + "downloads%2Fdesktop%2Flatest.json?alt=media");
  EXPECT_EQ(object_url(kBase, release_path("1.1.0+linux.2")),
            kBase + "downloads%2Fdesktop%2F1.1.0%2Blinux.2%2Ftessary-1.1.0%2Blinux.2-linux-x86_64?alt=media");
  EXPECT_EQ(object_url("http://127.0.0.1:47803/o/", "a b~_.-/\xc3\xa9"),
            "http://127.0.0.1:47803/o/a%20b~_.-%2F%C3%A9?alt=media");

  Rig rig;
  rig.publish("1.1.0", "the new program");
  auto updater = rig.updater();
  EXPECT_EQ(check_answer(*updater), "1.1.0");
  ASSERT_TRUE(updater->download());
  // Checking asks for the manifest alone, and the program is requested by download. The limits are
  // 1 MiB and 60 seconds for the first, 256 MiB and 900 seconds for the second.
  EXPECT_EQ(rig.fetch->requests, (std::vector<FakeFetch::Request>{
                                     {"downloads/desktop/latest.json", 1 << 20, std::chrono::seconds(60)},
                                     {"downloads/desktop/1.1.0/tessary-1.1.0-linux-x86_64",
                                      std::uint64_t{256} << 20, std::chrono::seconds(900)},
                                 }));
}

// Every way a release can fail to be trusted, and where it is caught. Nothing
// is ever written before all checks have passed.
TEST(UpdaterTest, TrustsOnlyAReleaseSignedForExactlyItsVersion) {
  const std::string release = "the new program";
  const std::string comment = trusted_comment("1.1.0");
  struct Case {
    std::string name;
    // A function rather than a text, because each case gets a new Rig with a new key and the
    // signature has to be made with that key.
    std::function<std::string(Rig&)> signature;  // the manifest's signature for 1.1.0
    std::string check;                           // the check's answer
    std::string download;                        // the download's failure, empty when it succeeds
  };
  auto parts = [&](Rig& rig) { return test::sign_parts(rig.key, bytes_of(release), comment); };
  // The check sees the manifest but not the program, so faults in the key id, algorithm, layout or
  // trusted comment are caught there. A program that differs from what was signed can only be
  // noticed at download, which is why those two cases still answer 1.1.0 first.
  const std::vector<Case> cases = {
      {"prehashed (ED)", [&](Rig& rig) { return test::sign(rig.key, bytes_of(release), comment); }, "1.1.0",
       ""},
      {"legacy (Ed)", [&](Rig& rig) { return test::sign(rig.key, bytes_of(release), comment, false); },
       "1.1.0", ""},
      {"the file changed", [&](Rig& rig) { return test::sign(rig.key, bytes_of(release + "!"), comment); },
       "1.1.0", "the update does not match its signature"},
      {"the legacy file changed",
       [&](Rig& rig) { return test::sign(rig.key, bytes_of("another program"), comment, false); }, "1.1.0",
       "the update does not match its signature"},
      {"the trusted comment changed",
       [&](Rig& rig) {
         // Passes a release signed as 1.0.1 off as 1.1.0. The signature over the program still
         // fits, but the global signature covers the comment too and no longer does.
         auto signed_older = test::sign_parts(rig.key, bytes_of(release), trusted_comment("1.0.1"));
         signed_older.trusted_comment = comment;
         return test::signature_text(signed_older);
       },
       "error: the update's trusted comment does not match its signature", ""},
      {"the global signature changed",
       [&](Rig& rig) {
         auto p = parts(rig);
         // Flipping one bit keeps the length and the encoding valid, so the case reaches the
         // verification instead of failing in the parser.
         p.global_signature[10] ^= 1;
         return test::signature_text(p);
       },
       "error: the update's trusted comment does not match its signature", ""},
      {"another key's id",
       [&](Rig& rig) {
         auto p = parts(rig);
         // The signatures themselves are untouched; the differing id alone is enough to refuse.
         p.key_id[0] ^= 1;
         return test::signature_text(p);
       },
       "error: the update is signed with another key", ""},
      {"another key with this key's id",
       [&](Rig& rig) {
         MinisignKey other = test::make_minisign_key();
         // With the id copied, the comparison of ids passes and the refusal has to come from
         // verifying the signature.
         other.id = rig.key.id;
         return test::sign(other, bytes_of(release), comment);
       },
       "error: the update's trusted comment does not match its signature", ""},
      {"another algorithm",
       [&](Rig& rig) {
         auto p = parts(rig);
         p.algorithm = "EX";
         return test::signature_text(p);
       },
       "error: the update's signature uses an unknown algorithm", ""},
      {"a truncated signature file",
       [&](Rig& rig) {
         const std::string text = test::sign(rig.key, bytes_of(release), comment);
         // The search starts before the final line break and so finds the one that ends the third
         // line. Keeping the text up to and including it drops exactly the fourth line.
         return text.substr(0, text.rfind('\n', text.size() - 2) + 1);
       },
       "error: the update's signature is incomplete", ""},
      {"a malformed signature line",
       [&](Rig& rig) {
         std::string text = test::sign(rig.key, bytes_of(release), comment);
         // Five places past the first line break is the fifth character of the signature line. An
         // asterisk is not in the base64 alphabet, so decoding must fail.
         text[text.find('\n') + 5] = '*';
         return text;
       },
       "error: the update's signature line is not a signature", ""},
      {"a trusted comment naming another version",
       [&](Rig& rig) { return test::sign(rig.key, bytes_of(release), trusted_comment("1.2.0")); },
       "error: the update's trusted comment is not \"tessary-desktop 1.1.0 linux-x86_64\"", ""},
      {"a trusted comment naming another platform",
       [&](Rig& rig) {
         return test::sign(rig.key, bytes_of(release), "tessary-desktop 1.1.0 windows-x86_64");
       },
       "error: the update's trusted comment is not \"tessary-desktop 1.1.0 linux-x86_64\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.publish("1.1.0", release, c.signature(rig));
    auto updater = rig.updater();
    ASSERT_TRUE(updater);
    // Starts after the updater is made, so only lines logged from the check onwards are compared.
    log::Capture lines;
    EXPECT_EQ(check_answer(*updater), c.check);
    if (c.check != "1.1.0") {
      // A refusal says so, at warning level, beside the reason.
      const std::string reason = c.check.substr(std::string("error: ").size());
      // Comparing the complete list also shows that a refusal is logged just once.
      EXPECT_EQ(
          lines.entries(),
          (std::vector<log::Capture::Entry>{{log::Level::Warn, "tessary_lib::platform::updater",
                                             "Tessary 1.1.0 on the downloads base was refused: " + reason}}));
    } else {
      EXPECT_TRUE(lines.entries().empty());
    }
    // Called after a refused check too, to show that the refused version was not kept as a find.
    auto downloaded = updater->download();
    if (c.check != "1.1.0") {
      EXPECT_EQ(downloaded.error(), "no update was found to download");
    } else if (c.download.empty()) {
      EXPECT_TRUE(downloaded) << downloaded.error();
      // A good download ends the case here, since the steps below expect that there is nothing to
      // install.
      continue;
    } else {
      ASSERT_FALSE(downloaded);
      EXPECT_EQ(downloaded.error(), c.download);
    }
    EXPECT_EQ(updater->install(InstallMode::WithRestart), "no update was downloaded");
    // After a refusal or a failed download the disk must look as before: no folder for 1.1.0, and
    // current still naming 1.0.0.
    EXPECT_EQ(rig.versions(), std::vector<std::string>{"1.0.0"});
    EXPECT_EQ(link_name(rig.root() / "current"), "1.0.0");
  }
}

TEST(UpdaterTest, OffersOnlyANewerVersionWithABuildForThisPlatform) {
  struct Case {
    std::string manifest;  // the manifest; "{signed V}" stands for a good signature of V's release
    std::string check;
  };
  // Order follows semantic versioning: 2.0.0-rc.1 is newer than 1.0.0, 1.0.0-rc.9 is older, and a
  // build tag such as +rebuilt adds nothing, so 1.0.0+rebuilt counts as equal. Versions that are
  // not well formed are errors rather than "none", among them one that would climb out of its
  // folder when used in a path. The run of 65 digits is one character over the limit.
  const std::vector<Case> cases = {
      {R"({"version": "1.0.1", "platforms": {"linux-x86_64": {"signature": "{signed 1.0.1}"}}})", "1.0.1"},
      {R"({"version": "2.0.0-rc.1", "platforms": {"linux-x86_64": {"signature": "{signed 2.0.0-rc.1}"}}})",
       "2.0.0-rc.1"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"signature": "{signed 1.0.0}"}}})", "none"},
      {R"({"version": "1.0.0+rebuilt", "platforms": {"linux-x86_64": {"signature": "{signed 1.0.0+rebuilt}"}}})",
       "none"},
      {R"({"version": "0.9.0", "platforms": {"linux-x86_64": {"signature": "{signed 0.9.0}"}}})", "none"},
      {R"({"version": "1.0.0-rc.9", "platforms": {"linux-x86_64": {"signature": "{signed 1.0.0-rc.9}"}}})",
       "none"},
      {R"({"version": "1.1.0", "platforms": {"windows-x86_64": {"signature": "{signed 1.1.0}"}}})", "none"},
      // an older version is no update however broken its signature
      {R"({"version": "0.9.0", "platforms": {"linux-x86_64": {"signature": "garbage"}}})", "none"},
      {R"({"version": "v1.1.0", "platforms": {}})",
       "error: the update's version \"v1.1.0\" is not a semantic version"},
      {R"({"version": "1.1.0/../../x", "platforms": {}})",
       "error: the update's version \"1.1.0/../../x\" is not a semantic version"},
      {R"({"version": ")" + std::string(65, '1') + R"(", "platforms": {}})",
       "error: the update's version is longer than 64 characters"},
      {R"({"platforms": {}})", "error: the update's manifest: `version` is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    Rig rig;
    std::string manifest = c.manifest;
    if (auto at = manifest.find("{signed "); at != std::string::npos) {
      // The marker "{signed " is 8 characters long, so the version starts at at + 8 and ends
      // before the next brace. For "{signed 1.0.1}" the brace is at at + 13, which leaves 13 - 8 =
      // 5 characters, "1.0.1".
      const std::size_t end = manifest.find('}', at);
      const std::string version = manifest.substr(at + 8, end - at - 8);
      const std::string signature = test::sign(rig.key, bytes_of("release"), trusted_comment(version));
      // A signature spans several lines, so dump is used to escape its line breaks for JSON. The
      // quotes that dump adds are cut off, because the template already has quotes around the
      // marker.
      manifest.replace(
          at, end - at + 1,
          nlohmann::json(signature).dump().substr(1, nlohmann::json(signature).dump().size() - 2));
    }
    // The program itself is not published here, as these cases end with the check.
    rig.fetch->objects[std::string(kManifestPath)] = manifest;
    auto updater = rig.updater();
    ASSERT_TRUE(updater);
    EXPECT_EQ(check_answer(*updater), c.check);
  }
}

// The launcher notes the version it rolled back in "given-up"; only a newer
// one is offered after that.
TEST(UpdaterTest, NeverOffersAVersionThatWasRolledBackAgain) {
  struct Case {
    std::optional<std::string> given_up;
    std::string published;
    std::string check;
  };
  // The version offered must be newer than the one given up, not merely different: 1.0.5 would be
  // newer than the running 1.0.0 but is below 1.1.0, so it is held back. A build tag does not make
  // 1.1.0 newer. A note that is not a version is treated like no note.
  const std::vector<Case> cases = {
      {"1.1.0\n", "1.1.0", "none"},        {"1.1.0\n", "1.0.5", "none"},
      {"1.1.0\n", "1.1.1", "1.1.1"},       {"1.1.0\n", "1.1.0+rebuilt", "none"},
      {"not a version", "1.1.0", "1.1.0"}, {std::nullopt, "1.1.0", "1.1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given_up.value_or("none") + " " + c.published);
    Rig rig;
    // Without a value no file is written, so that case covers an installation that never rolled
    // back.
    if (c.given_up) test::write_file(rig.root() / "given-up", *c.given_up);
    rig.publish(c.published, "release " + c.published);
    auto updater = rig.updater();
    ASSERT_TRUE(updater);
    EXPECT_EQ(check_answer(*updater), c.check);
  }
}

TEST(UpdaterTest, DownloadsOnlyWhatTheLastCheckFound) {
  Rig rig;
  auto updater = rig.updater();
  // Before any check, both later steps must answer with a reason of their own and do nothing.
  EXPECT_EQ(updater->download().error(), "no update was found to download");
  EXPECT_EQ(updater->install(InstallMode::WithRestart), "no update was downloaded");

  rig.fetch->failures[std::string(kManifestPath)] = "the downloads base cannot be reached";
  EXPECT_EQ(check_answer(*updater), "error: the downloads base cannot be reached");
  // Needed before publishing, because a recorded failure hides the object at the same path.
  rig.fetch->failures.clear();

  rig.publish("1.1.0", "release 1.1.0");
  EXPECT_EQ(check_answer(*updater), "1.1.0");
  // Replaces the manifest with the running version, so the next check has nothing newer to find.
  rig.publish("1.0.0", "release 1.0.0");
  EXPECT_EQ(check_answer(*updater), "none");  // a check that finds nothing forgets an earlier find
  EXPECT_EQ(updater->download().error(), "no update was found to download");

  // A download that fails leaves nothing downloaded, even after one that did not.
  rig.publish("1.1.0", "release 1.1.0");
  EXPECT_EQ(check_answer(*updater), "1.1.0");
  ASSERT_TRUE(updater->download());
  // The find from the last check is still there, so download can be called again without a new
  // check. Its failure must also discard the program fetched before, or install would go on with
  // it.
  rig.fetch->failures[release_path("1.1.0")] = "the download was cut off";
  EXPECT_EQ(updater->download().error(), "the download was cut off");
  EXPECT_EQ(updater->install(InstallMode::WithRestart), "no update was downloaded");
  EXPECT_EQ(rig.versions(), std::vector<std::string>{"1.0.0"});
}

TEST(UpdaterTest, InstallStartsTheLauncherWithTheModesArguments) {
  struct Case {
    InstallMode mode;
    std::vector<std::string> arguments;
  };
  // A restart passes on the arguments of the running program as they were, while a silent install
  // starts with --autostart alone.
  for (const Case& c :
       {Case{InstallMode::WithRestart, {"--autostart", "a b"}}, Case{InstallMode::Silent, {"--autostart"}}}) {
    Rig rig;
    rig.publish("1.1.0", "release 1.1.0");
    auto updater = rig.updater();
    ASSERT_EQ(check_answer(*updater), "1.1.0");
    ASSERT_TRUE(updater->download());
    // Opened after the download, so the expectation of no log lines covers the install step only.
    log::Capture capture;
    // The stand-in launcher fails to start it, so the running version is put back.
    EXPECT_EQ(updater->install(c.mode), "the new version could not be started: the launcher is a stand-in");
    // What is started is the launcher at the root of the installation, not the program inside
    // versions/1.1.0.
    EXPECT_EQ(rig.fake_launcher().restarts,
              (std::vector<FakeLauncher::Restart>{{rig.root() / "tessary", c.arguments}}));
    // Undoing the switch resets current and removes pending, but the new version's folder stays on
    // disk with its program.
    EXPECT_EQ(read_file(rig.root() / "versions/1.1.0/tessary"), "release 1.1.0");
    EXPECT_EQ(link_name(rig.root() / "current"), "1.0.0");
    EXPECT_EQ(link_name(rig.root() / "previous"), "1.0.0");
    EXPECT_FALSE(fs::exists(rig.root() / "pending"));
    EXPECT_TRUE(capture.entries().empty()) << testing::PrintToString(test::logged_lines(capture));
  }
}

// The real launcher: a launcher that cannot be started is found out before the
// application cleans up, and the running version stays current.
TEST(UpdaterTest, ALauncherThatCannotStartLeavesTheRunningVersion) {
  Rig rig;
  bool cleaned_up = false;
  // Set before rig.updater() so that the updater gets this launcher. The callback is the
  // application's cleanup, and the flag shows whether it ran.
  rig.launcher = std::make_shared<SystemLauncher>([&] { cleaned_up = true; });
  rig.publish("1.1.0", "release 1.1.0");
  auto updater = rig.updater();
  ASSERT_EQ(check_answer(*updater), "1.1.0");
  ASSERT_TRUE(updater->download());
  // Done after the download, so that install is the first step to meet it. Without any execute bit
  // even root may not run a file, so the result does not depend on who runs the tests.
  fs::permissions(rig.root() / "tessary", fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  EXPECT_EQ(updater->install(InstallMode::WithRestart),
            "the new version could not be started: " + (rig.root() / "tessary").string() +
                ": Permission denied (os error 13)");
  // Cleanup cannot be undone, so it must not run before the launcher is known to be startable; the
  // application has to go on working after this failure.
  EXPECT_FALSE(cleaned_up);
  EXPECT_EQ(link_name(rig.root() / "current"), "1.0.0");
  EXPECT_FALSE(fs::exists(rig.root() / "pending"));
}

// A restart closes the process's writes before its exec; when the exec fails
// (a program the kernel cannot run) the application goes on, and so do its
// writes.
TEST(UpdaterTest, ARestartWhoseExecFailsLetsWritesGoOn) {
  test::TempDir dir;
  const fs::path program = dir / "not-a-program";
  // The file starts with the ELF marker but has no usable header, and it is made executable below.
  // A look at its permissions therefore finds nothing wrong, and the failure comes from the exec
  // itself.
  test::write_file(program, std::string("\x7f") + "ELF but nothing more");
  fs::permissions(program, fs::perms::owner_all, fs::perm_options::replace);
  bool went_on = false;
  // There is no cleanup here; the second callback is the one that runs when the exec has failed
  // and the application continues.
  SystemLauncher launcher(nullptr, [&] { went_on = true; });
  const std::vector<std::string> arguments;
  EXPECT_NE(launcher.restart(program, arguments), "");
  EXPECT_TRUE(went_on);
  // On a thread of its own, so that a write that never starts fails the test
  // rather than hanging it.
  auto result = std::make_shared<std::promise<bool>>();
  std::future<bool> written = result->get_future();
  // The thread is detached and may outlive the test, so it owns what it uses: a share of the
  // promise and its own copy of the path, taken before dir goes away.
  std::thread([result, file = dir / "after.json"] {
    platform::disk::SystemDisk disk;
    result->set_value(static_cast<bool>(disk.write(file, platform::disk::bytes_of("{}"))));
  }).detach();
  // The wait must come before get(), which would block for good if the write never finished.
  ASSERT_EQ(written.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "writes stayed closed";
  EXPECT_TRUE(written.get());
}

TEST(UpdaterTest, AVersionThatCannotBeWrittenIsNotSwitchedTo) {
  Rig rig;
  rig.publish("1.1.0", "release 1.1.0");
  auto updater = rig.updater();
  ASSERT_EQ(check_answer(*updater), "1.1.0");
  ASSERT_TRUE(updater->download());
  // Puts a plain file where the folder of versions belongs, after the download succeeded. Creating
  // a folder for 1.1.0 below it then fails with error 20, whoever runs the tests.
  fs::rename(rig.root() / "versions", rig.root() / "moved");
  test::write_file(rig.root() / "versions", "a file where the versions belong");
  EXPECT_EQ(updater->install(InstallMode::WithRestart),
            "the new version could not be put in place: versions: Not a directory (os error 20)");
  // Writing the version comes before switching and starting, so a failure there must leave both
  // undone.
  EXPECT_TRUE(rig.fake_launcher().restarts.empty());
  EXPECT_EQ(link_name(rig.root() / "current"), "1.0.0");
}

TEST(UpdaterTest, PassiveInstallQuitsAndLeavesTheVersionForTheNextStart) {
  Rig rig;
  // A file rather than a flag, because the install runs in a child process below and a variable
  // changed there would not be seen here.
  const fs::path marker = rig.dir / "cleaned-up";
  rig.launcher = std::make_shared<SystemLauncher>([marker] { test::write_file(marker, "yes"); });
  rig.publish("1.1.0", "release 1.1.0");
  auto updater = rig.updater();
  ASSERT_EQ(check_answer(*updater), "1.1.0");
  ASSERT_TRUE(updater->download());
  // Passive install ends the process, so it runs in a child that gtest watches for exit code 0.
  // What the child does to the installation stays on disk and is examined afterwards.
  EXPECT_EXIT(updater->install(InstallMode::Passive), testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(marker), "yes");
  // Unlike a failed restart, this leaves the switch in place: current names the new version,
  // previous the old one, and pending notes that 1.1.0 has yet to start.
  EXPECT_EQ(link_name(rig.root() / "current"), "1.1.0");
  EXPECT_EQ(link_name(rig.root() / "previous"), "1.0.0");
  EXPECT_EQ(read_file(rig.root() / "pending"), "1.1.0\n");
}

TEST(UpdaterTest, MakingTheUpdaterNamesWhatIsMissing) {
  Rig rig;
  struct Case {
    std::string name;
    // Takes the key and the parts by reference, so a case can spoil one of them and leave the rest
    // good.
    std::function<void(std::string&, UpdaterParts&)> change;
    std::string failure;
  };
  // For the base with an unclosed bracket, just the start of the message is given, because the
  // rest describes the URL fault in detail. The other texts are compared by their start as well.
  const std::vector<Case> cases = {
      {"a base that is no URL", [](std::string&, UpdaterParts& p) { p.downloads_url = "https://[::1/o/"; },
       "the update's URL: "},
      {"a key that is no key", [](std::string& key, UpdaterParts&) { key = "dW50cnVzdGVk"; },
       "the updater key is not a minisign public key file"},
      {"a running version that is none", [](std::string&, UpdaterParts& p) { p.running_version = "1.0"; },
       "the running version \"1.0\" is not a semantic version"},
      {"the build tree", [&](std::string&, UpdaterParts& p) { p.own_program = rig.dir / "build/tessary"; },
       "this copy does not run from an installation"},
  };
  for (const Case& c : cases) {
    std::string key = rig.key.configured();
    // Made anew for each case, so one case's change does not carry over to the next.
    UpdaterParts parts = rig.parts();
    c.change(key, parts);
    auto made = make_updater(key, parts);
    ASSERT_FALSE(made) << c.name;
    EXPECT_TRUE(made.error().starts_with(c.failure)) << c.name << ": " << made.error();
  }
}

TEST(UpdaterTest, SetUpTakesTheKeylessUpdaterWhenItCannotUpdate) {
  Rig rig;
  rig.publish("1.1.0", "release 1.1.0");
  // How logged_lines shows the level and the target in front of a message.
  const std::string target = "[WARN][tessary_lib] ";
  {
    // Each block has a capture of its own, so one set-up's warning is not counted in the next.
    log::Capture capture;
    auto updater = set_up_updater(std::nullopt, rig.parts());
    EXPECT_EQ(test::logged_lines(capture),
              std::vector<std::string>{target +
                                       "this build carries no updater key, so Tessary never updates itself"});
    // A newer release is published, so "none" shows that the keyless updater does not look, rather
    // than that there was nothing to find. Checking is no error for it, but download and install
    // name the missing key.
    EXPECT_EQ(check_answer(*updater), "none");
    EXPECT_EQ(updater->download().error(), "this build carries no updater key");
    EXPECT_EQ(updater->install(InstallMode::Silent), "this build carries no updater key");
  }
  {
    log::Capture capture;
    UpdaterParts parts = rig.parts();
    // The key is good here, so the place the program runs from is the only obstacle.
    parts.own_program = rig.dir / "build/release/tessary";  // started from the build tree
    auto updater = set_up_updater(rig.key.configured(), parts);
    EXPECT_EQ(test::logged_lines(capture),
              std::vector<std::string>{
                  target + "Tessary cannot update itself: this copy does not run from an installation"});
    EXPECT_EQ(check_answer(*updater), "none");
  }
  // Covers both blocks above, and has to stand before the last one, whose check does make a
  // request.
  EXPECT_TRUE(rig.fetch->requests.empty()) << "it never looks";
  {
    log::Capture capture;
    auto updater = set_up_updater(rig.key.configured(), rig.parts());
    // The counterpart to the cases above: with a key and a proper installation, set-up warns of
    // nothing and the same release is found.
    EXPECT_TRUE(capture.entries().empty());
    EXPECT_EQ(check_answer(*updater), "1.1.0");
  }
}

}  // namespace
}  // namespace tessary::platform::updater

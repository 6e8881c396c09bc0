#pragma once
// An inbox over a temporary game folder, with the game's side, the Unix clock
// and the file faults in the test's hands.
//
//   test::InboxTree tree;                  // <tmp>/World of Warcraft/_retail_
//   tree.install_addon();                  // the main addon's .toc
//   tree.give_data(R"({"mains": ...})");   // as if fetched
//   tree.write({0});                       // the writer, for target 0
//   tree.data_lua();                       // what the game would read

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "auth/frame.h"
#include "core/path_key.h"
#include "platform/disk.h"
#include "support/disk_faults.h"
#include "support/inbox_json.h"
#include "support/temp_dir.h"
#include "sync/inbox/inbox.h"
#include "sync/inbox/writer.h"

namespace tessary::test {

// The game's side: the interface line is read from the main addon's .toc as
// the core does (only whether it is there and its line), and the running
// folders are whatever the test says. Counts the running questions.
class FakeGameProbe final : public sync::inbox::GameProbe {
 public:
  explicit FakeGameProbe(std::shared_ptr<platform::disk::Disk> disk) : disk_(std::move(disk)) {}

  std::optional<std::string> interface_line(const std::filesystem::path& folder) override {
    for (const char* addons : {"Interface/AddOns", "interface/addons"}) {
      if (disk_->exists(folder / addons / "TessaryKeepmark" / "TessaryKeepmark.toc")) {
        return "## Interface: 110002";
      }
    }
    return std::nullopt;
  }
  bool wow_running_in(const std::filesystem::path& folder) override {
    std::lock_guard hold(lock_);
    ++running_questions;
    return running_.contains(game::path_key(folder));
  }
  void set_running(const std::filesystem::path& folder, bool running) {
    std::lock_guard hold(lock_);
    if (running) {
      running_.insert(game::path_key(folder));
    } else {
      running_.erase(game::path_key(folder));
    }
  }
  int running_questions = 0;

 private:
  std::shared_ptr<platform::disk::Disk> disk_;
  std::mutex lock_;
  std::set<std::string> running_;
};

// A good answer of the service's inbox.
inline constexpr const char* kGoodInbox =
    R"({"generatedAt": 1700000000, "datasets": {"roster": ["Ana", "Bo"], "mains": {"version": 1, "generatedAt": 1700000000, "members": []}}})";

// The service call as the pass sees it: answers what the test queued (a good
// answer by default) and records every request.
class FakeApi final : public auth::ApiCall {
 public:
  Result<auth::ApiAnswer, auth::CallFailure> request(std::optional<std::string> uid,
                                                     auth::ApiRequest request) override {
    std::lock_guard hold(lock_);
    uids.push_back(uid);
    requests.push_back(std::move(request));
    if (answers.empty()) return auth::ApiAnswer{"", kGoodInbox, std::nullopt, 200};
    auto next = std::move(answers.front());
    answers.erase(answers.begin());
    return next;
  }
  void renew(const std::string&) override {}
  std::size_t count() {
    std::lock_guard hold(lock_);
    return requests.size();
  }

  std::vector<Result<auth::ApiAnswer, auth::CallFailure>> answers;
  std::vector<std::optional<std::string>> uids;
  std::vector<auth::ApiRequest> requests;

 private:
  std::mutex lock_;
};

// 2023-11-14T22:13:20Z.
inline constexpr std::int64_t kUnixNow = 1700000000;

struct InboxTree {
  using Instant = sync::inbox::Instant;

  InboxTree() {
    inbox = std::make_unique<sync::inbox::Inbox>(sync::inbox::InboxParts{
        .cache_path = dir / "data" / "inbox-cache.json",
        .disk = disk,
        .probe = probe,
        .unix_now = [this] { return static_cast<std::uint64_t>(unix_now.load()); },
    });
  }

  std::filesystem::path game(const std::string& flavor = "_retail_") const {
    return dir / "World of Warcraft" / flavor;
  }
  void install_addon(const std::string& flavor = "_retail_", const std::string& addons = "Interface/AddOns") {
    write_file(game(flavor) / addons / "TessaryKeepmark" / "TessaryKeepmark.toc",
               "## Interface: 110002\n## Version: 1.0\n");
  }
  sync::inbox::TargetFolder target(const std::string& flavor = "_retail_",
                                   std::vector<sync::inbox::Ack> acks = {}, bool shared = false) const {
    return {game(flavor), game::path_key(game(flavor)), flavor, std::move(acks), shared};
  }
  // The state as a fetch for this member would leave it.
  void give_data(const std::string& datasets, std::int64_t generated_at = kUnixNow - 60,
                 const std::string& uid = "uid-1") {
    auto state = inbox->state().lock();
    state->member = uid;
    state->cache_loaded = true;
    sync::inbox::JsonValue value = sync::inbox::inbox_json(datasets);
    state->data = std::make_shared<const sync::inbox::InboxData>(
        sync::inbox::InboxData{std::move(*value.if_object()), generated_at});
  }
  void write(const std::vector<std::size_t>& listed, Instant now = Instant{std::chrono::hours(1000)}) {
    sync::inbox::write_data_addon(*inbox, targets, listed, now);
  }
  std::filesystem::path addon_folder(const std::string& flavor = "_retail_",
                                     const std::string& addons = "Interface/AddOns") const {
    return game(flavor) / addons / "TessaryKeepmark_Data";
  }
  std::string data_lua(const std::string& flavor = "_retail_") const {
    return read_file(addon_folder(flavor) / "Data.lua");
  }
  std::optional<sync::inbox::FolderNotice> notice(const std::string& flavor = "_retail_") {
    auto state = inbox->state().lock();
    auto found = state->notices.find(game::path_key(game(flavor)));
    if (found == state->notices.end()) return std::nullopt;
    return found->second;
  }

  TempDir dir;
  FaultyFileSystem files;
  ManualClock retry_clock;
  std::shared_ptr<platform::disk::Disk> disk =
      std::make_shared<platform::disk::SystemDisk>(files, retry_clock);
  std::shared_ptr<FakeGameProbe> probe = std::make_shared<FakeGameProbe>(disk);
  std::atomic<std::int64_t> unix_now{kUnixNow};
  std::unique_ptr<sync::inbox::Inbox> inbox;
  std::vector<sync::inbox::TargetFolder> targets;
};

}  // namespace tessary::test

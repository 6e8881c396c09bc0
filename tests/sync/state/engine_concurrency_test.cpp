// The sync thread's pass beside the state's readers and the deletion of every
// backup, for the thread sanitizer; and a hung folder that must not hold up
// the readers.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/disk_faults.h"
#include "support/saved_fixtures.h"
#include "support/sync_engine_fixture.h"
#include "sync/state/engine.h"

namespace tessary::sync {
namespace {

using namespace std::chrono_literals;
using platform::disk::SystemDisk;
using test::FaultyFileSystem;
using test::FsCall;
using test::FsOp;
using test::SyncTree;

// What a reader of the state takes under the lock: copies, nothing more.
std::size_t read_state(SyncEngine& engine) {
  std::vector<SavedRead> copies;
  {
    // The inner block gives the lock back before the characters are counted. The copied reads hold
    // shared pointers, so their data stays alive even if a pass replaces the entries meanwhile.
    auto state = engine.state().lock();
    for (const auto& entry : state->reads) copies.push_back(entry.second);
  }
  std::size_t characters = 0;
  for (const SavedRead& read : copies) characters += read.merged->characters.size();
  return characters + (no_addon_data(engine) ? 1 : 0);
}

TEST(SyncEngineConcurrencyTest, PassesReadersAndDeletionsSideBySide) {
  SyncTree tree;
  const std::string base = saved::saved_file(saved::saved_db());
  tree.write_saved("A", base);
  tree.write_saved("B", base + "\n");
  std::atomic<bool> done{false};

  std::thread writer([&] {
    for (int i = 0; !done; ++i) {
      // Adds 0 to 4 newlines, so the bytes and the length keep changing while the saved data stays
      // the same.
      test::write_file(tree.saved_path("A"), base + std::string(static_cast<std::size_t>(i % 5), '\n'));
      std::this_thread::sleep_for(1ms);
    }
  });
  std::thread reader([&] {
    std::size_t seen = 0;
    while (!done) seen += read_state(*tree.engine);
    EXPECT_GE(seen, 0u);
  });
  std::thread deleter([&] {
    while (!done) {
      EXPECT_TRUE(delete_backups_task(*tree.engine));
      std::this_thread::sleep_for(2ms);
    }
  });
  for (int i = 0; i < 60; ++i) {
    // Moves the tree's own clock by the pause just answered, so files settle without real waiting.
    tree.now += tree.pass();
    // Five minutes more makes the next pass scan the folders again.
    if (i % 10 == 0) tree.now += 300s;
  }
  // The three threads loop until this is set, so it has to come before the joins.
  done = true;
  writer.join();
  reader.join();
  deleter.join();
  EXPECT_GE(tree.notified, 1);
  EXPECT_FALSE(tree.engine->state().lock()->reads.empty());
}

TEST(SyncEngineConcurrencyTest, AHungFolderNeverHoldsUpTheStatesReaders) {
  FaultyFileSystem files;
  test::ManualClock clock;
  SyncTree tree(std::make_shared<SystemDisk>(files, clock));
  tree.write_saved("A", saved::saved_file(saved::saved_db()));
  std::promise<void> listing_started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> blocked{false};
  files.set_fault([&](const FsCall& call) -> std::optional<int> {
    // The exchange comes last in the condition, so only the first opening of an Account folder
    // blocks. A second one would set the promise again, which throws.
    if (call.op == FsOp::OpenDir && call.path.filename() == "Account" && !blocked.exchange(true)) {
      listing_started.set_value();
      released.wait();
    }
    return std::nullopt;
  });

  std::thread pass([&] { tree.pass(); });
  // Makes sure the pass is inside the listing before the reader starts.
  listing_started.get_future().wait();
  auto answer = std::async(std::launch::async, [&] { return read_state(*tree.engine); });
  // An EXPECT, not an ASSERT: after a failure the listing must still be released and the thread
  // joined.
  EXPECT_EQ(answer.wait_for(10s), std::future_status::ready) << "a reader waited for the listing";
  release.set_value();
  pass.join();
  answer.wait();
  // Once released, the pass completes its scan and finds the account.
  EXPECT_EQ(tree.engine->state().lock()->found.size(), 1u);
}

}  // namespace
}  // namespace tessary::sync

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "addon/addon_fixture.h"
#include "addon/thread.h"

namespace tessary::addon {
namespace {

using namespace std::chrono_literals;
using fixture::World;

// The addon thread's rounds, readers of the state (the folder views), the
// changes the commands make (requests, a channel, wakes) and the folder
// search asking for the tray's mark, all at once.
TEST(AddonConcurrencyTest, TheThreadReadersCommandsAndTheRescanShareTheState) {
  World world;
  world.downloads->put(std::string(kReleasesListPath), fixture::releases_json({{"2.0.3", false}}));
  world.downloads->put(fixture::release_objects("2.0.3", fixture::release_tree("2.0.3")));
  std::vector<std::filesystem::path> games;
  for (const char* name : {"A", "B", "C"}) {
    games.push_back(world.game(name));
    world.make_game(games.back(), "2.0.2");
  }
  world.settings(games, {games[0]});
  world.programs.set({world.exe(games[1])});

  std::atomic<int> told{0};
  std::shared_ptr<AddonHandle> handle = start_thread(
      world.watcher, [] { return std::chrono::steady_clock::now(); },
      ThreadSide{.set_addon_attention = [](bool) {},
                 .emit = [](std::string_view) {},
                 .refresh_inbox = [&told] { ++told; }});

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // the folder views
    while (!stop) {
      auto state = world.watcher->lock();
      [[maybe_unused]] std::size_t seen = state->notices.size() + state->install_requests.size();
    }
  });
  threads.emplace_back([&] {  // the commands
    for (int i = 0; !stop; ++i) {
      const std::filesystem::path& game = games[static_cast<std::size_t>(i) % games.size()];
      world.request(game, true);
      if (i % 7 == 0) {
        ASSERT_TRUE(choose_channel(*world.watcher, i % 2 ? Channel::Beta : Channel::Stable));
      }
      wake(*handle);
      std::this_thread::sleep_for(2ms);
    }
  });
  threads.emplace_back([&, rescan = FollowFolders(world.watcher)]() mutable {  // the folder search
    while (!stop) {
      rescan.follow_folders();
      has_pending_notice(*world.watcher);
      std::this_thread::sleep_for(1ms);
    }
  });

  const auto until = std::chrono::steady_clock::now() + 10s;
  while (told.load() < 20 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  stop = true;
  for (auto& thread : threads) thread.join();
  EXPECT_GE(told.load(), 20);

  // Once the last handle is gone the thread ends at its next wait, letting
  // the watcher go.
  handle.reset();
  const auto ended = std::chrono::steady_clock::now() + 20s;
  while (world.watcher.use_count() > 1 && std::chrono::steady_clock::now() < ended)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(world.watcher.use_count(), 1);
  for (const auto& game : games) EXPECT_TRUE(world.installed(game));
}

}  // namespace
}  // namespace tessary::addon

#pragma once
// The chat log's view of running games, set by the test: the folders a game
// runs from (by folder key) and whether any game runs at all.

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/path_key.h"
#include "sync/chat/chatlog_watch.h"

namespace tessary::test {

class FakeGames final : public sync::chatlog_watch::RunningGames {
 public:
  std::set<std::string> running;  // folder keys
  bool any = false;
  // Runs inside is_wow_running, before the answer is made; may change it.
  std::function<void()> on_any;

  std::vector<std::filesystem::path> running_wow_folders(
      const std::vector<std::filesystem::path>& folders) override {
    std::vector<std::filesystem::path> out;
    for (const auto& folder : folders)
      if (running.contains(game::path_key(folder))) out.push_back(folder);
    return out;
  }
  bool is_wow_running() override {
    if (on_any) on_any();
    return any || !running.empty();
  }
};

}  // namespace tessary::test

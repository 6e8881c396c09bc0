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

  // Looks at the running programs: each question asked alone is one, and
  // both asked together are one.
  int lists = 0;

  std::vector<std::filesystem::path> running_wow_folders(
      const std::vector<std::filesystem::path>& folders) override {
    ++lists;
    return running_of(folders);
  }
  bool is_wow_running() override {
    ++lists;
    return any_running();
  }
  Look look(const std::vector<std::filesystem::path>& folders) override {
    ++lists;
    return Look{running_of(folders), any_running()};
  }

 private:
  std::vector<std::filesystem::path> running_of(const std::vector<std::filesystem::path>& folders) const {
    std::vector<std::filesystem::path> out;
    for (const auto& folder : folders)
      if (running.contains(game::path_key(folder))) out.push_back(folder);
    return out;
  }
  bool any_running() {
    if (on_any) on_any();
    return any || !running.empty();
  }
};

}  // namespace tessary::test

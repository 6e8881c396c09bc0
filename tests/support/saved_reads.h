#pragma once
// Reads of saved data set straight into a sync engine's state, for tests of
// what is built over the reads (installs, copies, synced installs).
//
//   test::set_reads(*tree.engine, {{"install-1", test::kRetail}, {"install-1", test::kClassic}});

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/path_key.h"
#include "sync/state/engine.h"

namespace tessary::test {

inline const std::filesystem::path kRetail = "/games/World of Warcraft/_retail_";
inline const std::filesystem::path kClassic = "/games/World of Warcraft/_classic_";

inline std::filesystem::path saved_at(const std::filesystem::path& folder,
                                      const std::string& account = "ACC") {
  return folder / "WTF" / "Account" / account / "SavedVariables" / "TessaryKeepmark.lua";
}

// A character record: its "name" when given, else a number there.
inline sync::saved::SavedOwner character(std::optional<std::string> name) {
  sync::shape::ShapeObject record;
  record.insert_or_assign("name", name ? sync::shape::ShapeValue(*name) : sync::shape::ShapeValue(7));
  return sync::saved::SavedOwner{sync::shape::ShapeValue(std::move(record)), {}};
}

struct ReadSpec {
  std::string id;
  std::filesystem::path folder = kRetail;
  std::string account = "ACC";
  std::vector<std::optional<std::string>> names = {};
  std::int64_t seq = 1;
};

inline sync::SavedRead make_read(const ReadSpec& spec) {
  auto data = std::make_shared<sync::saved::SavedData>();
  data->install_id = spec.id;
  data->seq = spec.seq;
  int n = 0;
  for (const auto& name : spec.names)
    data->characters.emplace("Player-" + std::to_string(++n), character(name));
  return sync::SavedRead{
      {spec.folder, spec.account, saved_at(spec.folder, spec.account)}, std::string(64, 'a'), data, data, {}};
}

inline void set_reads(sync::SyncEngine& engine, const std::vector<ReadSpec>& specs) {
  auto state = engine.state().lock();
  state->reads.clear();
  for (const ReadSpec& spec : specs) {
    sync::SavedRead read = make_read(spec);
    state->reads.insert_or_assign(game::path_key(read.file.file), std::move(read));
  }
}

}  // namespace tessary::test

/*
 * Joins a sync tree, an auth fixture and an UploadsState that uses the tree's engine and disk, so
 * tests run the real state over data they choose. Construction signs in uid-1 on both sides before
 * the state is built. After that put_reads sets the engine's reads together with the member's
 * answers, while keep and on_disk go straight to the state file.
 */
#pragma once
// The uploads' state over a sync engine whose reads the test sets, a signed-in
// member on the service double, and state.json written beforehand: what the
// characters list and the claims work on.
//
//   ClaimWorld w;
//   w.put_reads({{"i1", test::kRetail, "ACC", {{"G-1", character("Ayla", "MAGE")}}}});
//   w.keep({{"uid-1", {{"i1", standing({{"G-1", Standing::Held}})}}}});

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "support/auth_fixture.h"
#include "support/saved_reads.h"
#include "support/sync_engine_fixture.h"
#include "support/temp_dir.h"
#include "sync/state/state_file.h"
#include "sync/upload/state.h"

namespace tessary::sync::upload::test {

using namespace tessary::test;

// A saved character record: "name" and "classFile" when given.
inline saved::SavedOwner character(std::optional<std::string> name,
                                   std::optional<std::string> class_file = {}) {
  // A field that is not given is left out of the record, not stored as null.
  shape::ShapeObject record;
  if (name) record.insert_or_assign("name", shape::ShapeValue(*name));
  if (class_file) record.insert_or_assign("classFile", shape::ShapeValue(*class_file));
  return saved::SavedOwner{shape::ShapeValue(std::move(record)), {}};
}

// Folder and account together make the saved file's path, which keys the read, so a later entry
// with the same pair replaces the earlier one.
struct InstallRead {
  std::string id;
  std::filesystem::path folder;
  std::string account;
  std::map<std::string, saved::SavedOwner> characters;  // by GUID
};

inline state::InstallState standing(std::map<std::string, Standing> characters, bool another_member = false) {
  state::InstallState install;
  install.characters = std::move(characters);
  install.another_member = another_member;
  return install;
}

struct ClaimWorld {
  explicit ClaimWorld(
      std::shared_ptr<platform::disk::Disk> disk = std::make_shared<platform::disk::SystemDisk>())
      : tree(std::move(disk)) {
    // The auth fixture and the engine's probe must name the same member, and put_reads writes its
    // answers under this uid too.
    f.sign_in("uid-1", std::nullopt, true);
    tree.probe->set("uid-1");
    uploads = std::make_shared<UploadsState>(UploadsParts{.data_folder = tree.dir / "data",
                                                          .sync = tree.engine,
                                                          .api = auth::make_api_call(f.runtime, f.auth),
                                                          .disk = tree.disk,
                                                          .version = "0.9.0",
                                                          .os = "Linux 6.1.0"});
  }

  // The reads, each answered "yours" by uid-1.
  void put_reads(const std::vector<InstallRead>& reads) {
    std::string answers;
    {
      // The lock covers only the exchange of the reads and is released before the settings are
      // written.
      auto state = tree.engine->state().lock();
      state->reads.clear();
      for (const InstallRead& spec : reads) {
        auto data = std::make_shared<saved::SavedData>();
        data->install_id = spec.id;
        data->seq = 1;
        for (const auto& [guid, owner] : spec.characters) data->characters.emplace(guid, owner);
        SavedRead read{{spec.folder, spec.account, saved_at(spec.folder, spec.account)},
                       std::string(64, 'a'),
                       data,
                       data,
                       {}};
        state->reads.insert_or_assign(game::path_key(read.file.file), std::move(read));
        // Ids i1 and i2 give "i1":true,"i2":true. They go in unescaped, so an id must not hold
        // quotes or backslashes.
        answers += (answers.empty() ? "\"" : ",\"") + spec.id + "\":true";
      }
    }
    write_file(tree.engine->settings_path(), "{\"uploadAnswers\":{\"uid-1\":{" + answers + "}}}");
  }

  std::filesystem::path state_json() const { return uploads->state_path(); }
  // Writes the file only and leaves fields() alone. A failed ASSERT_TRUE returns from keep, not
  // from the test that called it.
  void keep(const state::UploadState& kept) { ASSERT_TRUE(state::save(state_json(), *tree.disk, kept)); }
  // Loads the file afresh, so a test can compare what was written with what is in memory.
  state::UploadState on_disk() const { return state::load(state_json(), *tree.disk); }
  std::uint64_t asked_ticket() { return uploads->fields().lock()->asked_ticket; }

  // Members are destroyed in reverse order, so this hold on the uploads goes before the auth
  // fixture and the tree they work on.
  SyncTree tree;
  AuthFixture f;
  std::shared_ptr<UploadsState> uploads;
};

}  // namespace tessary::sync::upload::test

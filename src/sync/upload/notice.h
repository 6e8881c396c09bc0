#pragma once
// What the uploads and the inbox tell the player: typed notices about one
// install, one game folder or the uploads as a whole, and the view the
// screens read (the notices and each install's last upload time).

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::sync {

struct SyncNotice {
  enum class Kind {
    AnotherMember,      // account, install_id
    Copied,             // account, install_id
    NotAccepted,        // account, install_id: three unreadable uploads or more
    TooLarge,           // account, install_id
    Waiting,            // account, install_id, count
    Forbidden,          // the member is not accepted: the hour wait
    UpdateRequired,     // the service needs a newer program
    Unreachable,        // the service has been unreachable for 600 s or more
    InboxInvalid,       // previous
    InboxHeld,          // folder, path
    InboxReadOnly,      // folder, path
    InboxNoAccess,      // folder, path
    InboxNotInstalled,  // folder, path
    NotKept,            // cause: the uploads' state has not been kept for 600 s or more
  };

  Kind kind = Kind::Unreachable;
  std::string account{};
  std::string install_id{};
  std::uint64_t count = 0;
  bool previous = false;
  std::string folder{};
  std::string path{};
  std::string cause{};  // NotKept: the write's error

  bool operator==(const SyncNotice&) const = default;

  // The install notices, the general ones, and those of a game folder.
  static SyncNotice about_install(Kind kind, std::string account, std::string install_id);
  static SyncNotice general(Kind kind);
  static SyncNotice about_folder(Kind kind, std::string folder, std::string path);
};

// The kind as it travels: "anotherMember", "inboxHeld", ...
std::string_view notice_kind_name(SyncNotice::Kind kind);

// {"kind": ..., then the kind's own keys in their order}.
nlohmann::ordered_json serialize_notice(const SyncNotice& notice);

// Kinds the player has to act on, and those that say the data addon could
// not be written.
bool needs_you(SyncNotice::Kind kind);
bool data_addon_trouble(SyncNotice::Kind kind);

namespace upload {

// The answer of sync_uploads.
struct UploadsView {
  std::vector<SyncNotice> notices{};
  std::map<std::string, std::uint64_t> last_uploads{};  // install id → Unix seconds
  // The uploads follow the signed-in member and the saved files have had
  // their first reads: before that the two fields above say nothing yet.
  bool ready = true;
  bool operator==(const UploadsView&) const = default;
};

// {"notices":[...],"lastUploads":{...},"ready":...}; dump() of it is the compact form.
nlohmann::ordered_json serialize_view(const UploadsView& view);

}  // namespace upload

}  // namespace tessary::sync

/*
 * Turns typed notices into the JSON the screens read. A notice's kind alone decides which keys go
 * out, through two groupings by install and by folder, so fields that do not belong to the kind
 * stay unsent even when set. Two further groupings tell callers how serious a kind is.
 */
#include "sync/upload/notice.h"

#include <array>
#include <utility>

namespace tessary::sync {

namespace {

// Indexed by the numeric value of Kind, so both orders must stay the same: InboxInvalid is 8 and
// finds "inboxInvalid". A kind inserted in only one place shifts the names after it.
constexpr std::array<std::string_view, 14> kKindNames = {
    "anotherMember", "copied",         "notAccepted",       "tooLarge",     "waiting",
    "forbidden",     "updateRequired", "unreachable",       "inboxInvalid", "inboxHeld",
    "inboxReadOnly", "inboxNoAccess",  "inboxNotInstalled", "notKept"};

bool about_install(SyncNotice::Kind kind) {
  using K = SyncNotice::Kind;
  return kind == K::AnotherMember || kind == K::Copied || kind == K::NotAccepted || kind == K::TooLarge ||
         kind == K::Waiting;
}

bool about_folder(SyncNotice::Kind kind) {
  using K = SyncNotice::Kind;
  return kind == K::InboxHeld || kind == K::InboxReadOnly || kind == K::InboxNoAccess ||
         kind == K::InboxNotInstalled;
}

}  // namespace

SyncNotice SyncNotice::about_install(Kind kind, std::string account, std::string install_id) {
  return SyncNotice{.kind = kind, .account = std::move(account), .install_id = std::move(install_id)};
}

SyncNotice SyncNotice::general(Kind kind) { return SyncNotice{.kind = kind}; }

SyncNotice SyncNotice::about_folder(Kind kind, std::string folder, std::string path) {
  return SyncNotice{.kind = kind, .folder = std::move(folder), .path = std::move(path)};
}

std::string_view notice_kind_name(SyncNotice::Kind kind) {
  // A value past the table throws std::out_of_range instead of reading beyond it.
  return kKindNames.at(static_cast<std::size_t>(kind));
}

// Forbidden, UpdateRequired and Unreachable match no branch and carry "kind" alone.
nlohmann::ordered_json serialize_notice(const SyncNotice& notice) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = notice_kind_name(notice.kind);
  if (about_install(notice.kind)) {
    out["account"] = notice.account;
    out["installId"] = notice.install_id;
    if (notice.kind == SyncNotice::Kind::Waiting) out["count"] = notice.count;
  } else if (about_folder(notice.kind)) {
    out["folder"] = notice.folder;
    out["path"] = notice.path;
  } else if (notice.kind == SyncNotice::Kind::InboxInvalid) {
    out["previous"] = notice.previous;
  } else if (notice.kind == SyncNotice::Kind::NotKept) {
    out["cause"] = notice.cause;
  }
  return out;
}

bool needs_you(SyncNotice::Kind kind) {
  using K = SyncNotice::Kind;
  return kind == K::Copied || kind == K::Forbidden || kind == K::UpdateRequired || kind == K::InboxReadOnly ||
         kind == K::InboxNoAccess || kind == K::NotKept;
}

// InboxHeld counts here but not in needs_you, while InboxNotInstalled, though about a folder, is
// in neither.
bool data_addon_trouble(SyncNotice::Kind kind) {
  using K = SyncNotice::Kind;
  return kind == K::InboxHeld || kind == K::InboxReadOnly || kind == K::InboxNoAccess;
}

namespace upload {

nlohmann::ordered_json serialize_view(const UploadsView& view) {
  // Both containers start with an explicit type because a default JSON value is null: a view
  // without entries still gives [] and {}.
  nlohmann::ordered_json notices = nlohmann::ordered_json::array();
  for (const SyncNotice& notice : view.notices) notices.push_back(serialize_notice(notice));
  nlohmann::ordered_json last = nlohmann::ordered_json::object();
  for (const auto& [id, seconds] : view.last_uploads) last[id] = seconds;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["notices"] = std::move(notices);
  out["lastUploads"] = std::move(last);
  out["ready"] = view.ready;
  return out;
}

}  // namespace upload

}  // namespace tessary::sync

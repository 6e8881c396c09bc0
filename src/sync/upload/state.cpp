#include "sync/upload/state.h"

#include <utility>

#include "platform/log.h"
#include "platform/os_release.h"

namespace tessary::sync::upload {

UploadsState::UploadsState(UploadsParts parts)
    : parts_(std::move(parts)),
      state_path_(parts_.data_folder / state::kFileName),
      os_(parts_.os.empty() ? client_os_text(platform::kernel_release()) : parts_.os) {}

std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::string client_os_text(const std::optional<std::string>& release) {
  if (!release || release->empty()) return "Linux";
  return "Linux " + *release;
}

std::uint64_t request_round(UploadsState& state) {
  std::uint64_t ticket = 0;
  {
    Fields fields = state.fields().lock();
    fields->round_asked = true;
    ticket = ++fields->asked_ticket;
  }
  state.wake().notify_all();
  return ticket;
}

bool wait_for_round(UploadsState& state, std::uint64_t ticket, std::chrono::nanoseconds timeout) {
  // The wait is measured on the steady clock whatever clock the passes use:
  // it is a real wait of the asking thread.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Fields fields = state.fields().lock();
  return state.round_ended().wait_until(fields.native(), deadline,
                                        [&] { return fields->done_ticket >= ticket; });
}

void retry_now(UploadsState& state) {
  {
    Fields fields = state.fields().lock();
    if (fields->back_off) fields->back_off->until = state.now();
  }
  state.wake().notify_all();
}

void refresh_inbox(UploadsState& state) {
  InboxPort* inbox = state.inbox();
  if (inbox == nullptr) return;
  inbox->mark_stale();
  state.fields().lock()->inbox_refresh = true;
  state.wake().notify_all();
}

void clear_expired_wait(UploadsState& state, Instant now) {
  Fields fields = state.fields().lock();
  if (fields->back_off && now >= fields->back_off->until) {
    fields->back_off.reset();
    fields->waiting_ids.clear();
  }
}

state::UploadState& kept(UploadsState& state, UploadsFields& fields) {
  if (!fields.kept) fields.kept = state::load(state.state_path(), state.disk());
  return *fields.kept;
}

state::InstallState install_state(UploadsState& state, UploadsFields& fields, const std::string& uid,
                                  const std::string& install_id) {
  const state::UploadState& all = kept(state, fields);
  auto member = all.find(uid);
  if (member == all.end()) return {};
  auto found = member->second.find(install_id);
  if (found == member->second.end()) return {};
  return found->second;
}

bool save_kept(UploadsState& state, UploadsFields& fields) {
  IoStatus saved = state::save(state.state_path(), state.disk(), kept(state, fields));
  if (saved) {
    fields.not_kept_since.reset();
    fields.not_kept_cause.clear();
    return true;
  }
  log::warn(kLogTarget, "state.json could not be written: {}", saved.error().message);
  if (!fields.not_kept_since) fields.not_kept_since = state.now();
  fields.not_kept_cause = saved.error().message;
  return false;
}

void keep_install_state(UploadsState& state, const std::string& uid, const std::string& install_id,
                        const state::InstallState& install) {
  Fields fields = state.fields().lock();
  // Updated in place: a round keeps after every batch, and a copy of the
  // whole state each time grew with every record accepted so far.
  state::InstallState& slot = kept(state, *fields)[uid][install_id];
  state::assign(slot, install);
  for (const std::string& guid : fields->claimed) {
    auto standing = slot.characters.find(guid);
    if (standing != slot.characters.end() && standing->second == Standing::Held)
      standing->second = Standing::Waiting;
  }
  save_kept(state, *fields);
}

}  // namespace tessary::sync::upload

/*
 * Holds the operations on the uploads' shared state: tickets for rounds, waits and back-offs, and
 * the kept map with its file. Askers raise a ticket and wake the uploads thread, and the end of a
 * pass answers the waiters up to the ticket it took at its start. A change of the kept map is made
 * and turned into text under the fields' lock, then written under the write lock, with version
 * numbers deciding whether the text is still worth writing. A failed write leaves the map in
 * memory ahead of the file, and the next pass tries again.
 */
#include "sync/upload/state.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "platform/os_release.h"

namespace tessary::sync::upload {

// The path and the OS text read parts_, not the moved-from argument, so parts_ must stay declared
// before them.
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
    // Raised before it is read, so the first ticket is 1 and can't pass for answered while
    // done_ticket is still 0.
    ticket = ++fields->asked_ticket;
  }
  state.wake().notify_all();
  return ticket;
}

std::string_view round_failure_name(RoundFailure failure) {
  switch (failure) {
    case RoundFailure::unreachable:
      return "unreachable";
    case RoundFailure::unreadable:
      return "unreadable";
  }
  return "unreachable";
}

std::uint64_t when_round_ends(UploadsState& state, std::uint64_t ticket,
                              std::function<void(RoundVerdict)> answer) {
  RoundVerdict verdict;
  {
    Fields fields = state.fields().lock();
    // Checked and added under one hold of the lock: if end_round ran in between, the waiter would
    // miss its pass and wait for a later one.
    if (fields->done_ticket < ticket) return fields->round_waiters.add(ticket, std::move(answer));
    verdict = fields->last_verdict;
  }
  // Called on the asker's thread with the lock released, so the answer may take it again.
  answer(verdict);
  return 0;
}

void forget_round_waiter(UploadsState& state, std::uint64_t id) {
  state.fields().lock()->round_waiters.forget(id);
}

void end_round(UploadsState& state, std::uint64_t ticket, const RoundVerdict& verdict) {
  std::vector<std::function<void(RoundVerdict)>> answered;
  {
    Fields fields = state.fields().lock();
    // A pass that took ticket 4 while ticket 5 was being asked raises this to 4, and the waiter
    // for 5 stays.
    fields->done_ticket = std::max(fields->done_ticket, ticket);
    fields->last_verdict = verdict;
    answered = fields->round_waiters.take_up_to(fields->done_ticket);
  }
  for (auto& answer : answered) answer(verdict);
}

void retry_now(UploadsState& state) {
  {
    Fields fields = state.fields().lock();
    // The back-off is moved, not removed: the pass must still find it, expired, to set its retry
    // flag and run the waiting installs again.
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
  // The pass calls this after its rounds, because they use waiting_ids to choose what to retry. A
  // back-off whose next try still lies ahead is left alone.
  if (fields->back_off && now >= fields->back_off->until) {
    fields->back_off.reset();
    fields->waiting_ids.clear();
  }
}

void load_kept(UploadsState& state) {
  if (state.fields().lock()->kept) return;
  state::UploadState loaded = state::load(state.state_path(), state.disk());
  Fields fields = state.fields().lock();
  // Another thread may have loaded and changed the map during the read, and replacing it would
  // lose those changes.
  if (!fields->kept) fields->kept = std::move(loaded);
}

// The reference is into guarded fields, so use it only while the caller holds their lock.
state::UploadState& kept(UploadsState& state, UploadsFields& fields) {
  if (!fields.kept) fields.kept = state::load(state.state_path(), state.disk());
  return *fields.kept;
}

state::InstallState install_state(UploadsState& state, UploadsFields& fields, const std::string& uid,
                                  const std::string& install_id) {
  // Looked up with find, so asking about an unknown member or install adds no empty entry to the
  // map.
  const state::UploadState& all = kept(state, fields);
  auto member = all.find(uid);
  if (member == all.end()) return {};
  auto found = member->second.find(install_id);
  if (found == member->second.end()) return {};
  return found->second;
}

KeptText kept_changed(UploadsState& state, UploadsFields& fields) {
  const state::UploadState& all = kept(state, fields);
  return KeptText{++fields.kept_version, state::serialize(all)};
}

namespace {

// With "state.json's write" held: writes the text unless the file holds its
// version or a newer one, and keeps the outcome. The Status page's notice
// counts from the first failure until the file holds what memory holds.
IoStatus write_in_order(UploadsState& state, KeptWrites& writes, const KeptText& kept) {
  // A text of version 6 that arrives after 7 was written is dropped and reported as success, since
  // the file is already ahead of it.
  if (kept.version <= writes.written_version) return ok_unit;
  IoStatus saved = state.disk().write(state.state_path(), platform::disk::bytes_of(kept.text));
  if (saved) {
    writes.written_version = kept.version;
    writes.retry_failure_logged = false;
  }
  // Taken only after the disk write, with the write lock still held; that order must be the same
  // everywhere.
  Fields fields = state.fields().lock();
  if (saved) {
    // If version 5 is written while memory has reached 6, the file is still behind and the notice
    // keeps its start time.
    if (kept.version >= fields->kept_version) {
      fields->not_kept_since.reset();
      fields->not_kept_cause.clear();
    }
  } else {
    if (!fields->not_kept_since) fields->not_kept_since = state.now();
    fields->not_kept_cause = saved.error().message;
  }
  return saved;
}

}  // namespace

IoStatus write_kept(UploadsState& state, const KeptText& kept) {
  auto writes = state.writes().lock();
  return write_in_order(state, *writes, kept);
}

void write_kept_if_behind(UploadsState& state) {
  auto writes = state.writes().lock();
  KeptText text;
  {
    Fields fields = state.fields().lock();
    // A map that was loaded but never changed has version 0, as has the file, so nothing is
    // written.
    if (!fields->kept || fields->kept_version <= writes->written_version) return;
    text = KeptText{fields->kept_version, state::serialize(*fields->kept)};
  }
  IoStatus saved = write_in_order(state, *writes, text);
  // Tried at every pass while the disk stays full: said once, not every few
  // seconds.
  if (!saved && !std::exchange(writes->retry_failure_logged, true))
    log::warn(kLogTarget, "state.json could not be written: {}", saved.error().message);
}

void keep_install_state(UploadsState& state, const std::string& uid, const std::string& install_id,
                        const state::InstallState& install) {
  KeptText text;
  {
    Fields fields = state.fields().lock();
    // Updated in place: a round keeps after every batch, and a copy of the
    // whole state each time grew with every record accepted so far.
    state::InstallState& slot = kept(state, *fields)[uid][install_id];
    state::assign(slot, install);
    // Each new state from the round may still say Held for a character claimed meanwhile, so this
    // is applied again at every keep. Other standings are left as the round gave them.
    for (const std::string& guid : fields->claimed) {
      auto standing = slot.characters.find(guid);
      if (standing != slot.characters.end() && standing->second == Standing::Held)
        standing->second = Standing::Waiting;
    }
    text = kept_changed(state, *fields);
  }
  // The fields' lock must be released by now, as write_kept takes the write lock first and then
  // the fields'.
  if (IoStatus saved = write_kept(state, text); !saved)
    log::warn(kLogTarget, "state.json could not be written: {}", saved.error().message);
}

}  // namespace tessary::sync::upload

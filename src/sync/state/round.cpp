/*
 * Uploads one install's saved data batch by batch and keeps a working copy of its state in step
 * with the answers. Round::run checks and prunes the state, builds the lists of waiting units and
 * hands them to walk, which sends the batches. accept, set_aside and recover turn the answers into
 * state changes. An empty result from walk or recover means the lists are out of date and run must
 * build them again; a RoundOutcome ends the round. The upload limits belong to the caller, so a
 * shrunken batch size outlasts the round.
 */
#include "sync/state/round.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/percent.h"
#include "platform/log.h"
#include "sync/shape/tables.h"

namespace tessary::sync::round {
namespace {

using state::Anchor;
using state::InstallState;

// Whether the file shows that the service's anchor was pruned away by the
// addon rather than lost: acknowledged, named as the last pruned anchor, or
// below a stream's dropped records.
bool anchor_covered(const saved::SavedData& saved, const Anchor& anchor) {
  if (saved.ack_seq >= anchor.seq) return true;
  if (saved.last_pruned_anchor == anchor.id) return true;
  for (const auto& [name, meta] : saved.streams_meta) {
    // One stream whose drops reach the anchor's seq is enough, whichever stream the anchor's
    // record was in.
    if (meta.last_dropped_seq >= anchor.seq) return true;
  }
  return false;
}

// Whether the file is older than what the service acknowledged, or another
// install's: its seq below the anchor's, or the anchor's seq held by another
// record, or the anchor's record gone without the file saying why.
bool rolled_back_or_copied(const saved::SavedData& saved, const Anchor& anchor) {
  // With the anchor at seq 500, a file that has only reached 480 is older than what the service
  // holds.
  if (saved.seq < anchor.seq) return true;
  bool held = false;
  for (const auto& [name, records] : saved.streams) {
    for (const saved::SavedRecord& record : records) {
      if (record.seq != anchor.seq) continue;
      // Another id at the anchor's seq decides at once, even if the anchor would count as covered.
      if (record.id != anchor.id) return true;
      held = true;
    }
  }
  // Coverage matters only when no record holds the anchor's seq: then a pruned record is fine, an
  // unexplained gap is not.
  return !held && !anchor_covered(saved, anchor);
}

// The keys the file backs, looked up while the state is pruned and while
// answers are read.
struct FileIndex {
  // A multimap, so that an id that occurs at several seqs keeps them all. The keys are views into
  // the saved data, which must outlive the index.
  std::unordered_multimap<std::string_view, std::int64_t> records;  // id -> seq
  std::unordered_map<std::string, std::int64_t> sections;           // snapshot key -> capturedAt

  explicit FileIndex(const saved::SavedData& saved) {
    for (const auto& [name, list] : saved.streams) {
      for (const saved::SavedRecord& record : list) records.emplace(record.id, record.seq);
    }
    const auto add = [&](OwnerKind kind, const saved::SavedOwners& owners) {
      for (const auto& [owner_key, owner] : owners) {
        for (const auto& [section_name, section] : owner.sections) {
          sections.emplace(snapshot_key(kind, owner_key, section_name), section.captured_at);
        }
      }
    };
    add(OwnerKind::character, saved.characters);
    add(OwnerKind::guild, saved.guilds);
  }

  // Id and seq must both match. It is the indexed form of is_listed, for the repeated checks
  // within a round.
  bool listed(const Anchor& anchor) const {
    const auto [first, last] = records.equal_range(anchor.id);
    for (auto it = first; it != last; ++it) {
      if (it->second == anchor.seq) return true;
    }
    return false;
  }
};

// Record entries go when their id has left the file. Snapshot entries also go when the capture
// time differs: a section noted as too large at 1000 loses that note once the file holds a capture
// of 2000, so the new capture gets its own chance.
void prune(InstallState& state, const FileIndex& index) {
  const auto gone_record = [&](const auto& entry) { return !index.records.contains(entry.first); };
  for (state::Numbers* map : {&state.pending, &state.refused, &state.accepted, &state.too_large_records}) {
    std::erase_if(*map, gone_record);
  }
  const auto gone_section = [&](const auto& entry) {
    const auto found = index.sections.find(entry.first);
    return found == index.sections.end() || found->second != entry.second;
  };
  std::erase_if(state.too_large, gone_section);
  std::erase_if(state.pending_snapshots, gone_section);
}

// Good for one run: `uploaded_`, `reset_` and `asked_` are not set back at its start. It holds the
// context, limits and Keep by reference, so these must outlive it.
class Round {
 public:
  Round(auth::ApiCall& api, const std::string& uid, const RoundContext& context, InstallState state,
        UploadLimits& limits, Keep& keep)
      : api_(api),
        uid_(uid),
        context_(context),
        saved_(*context.saved),
        state_(std::move(state)),
        limits_(limits),
        keep_(keep),
        index_(saved_) {}

  RoundOutcome run() {
    if (state_.anchor && rolled_back_or_copied(saved_, *state_.anchor)) {
      log::info(kLogTarget,
                "the saved data in {} was rolled back or copied, so it is uploaded again from the start",
                name());
      // An empty state makes all of the file's units wait again. It is not handed to `keep_` here,
      // so a round that fails on its first call leaves the stored state as it was.
      state_ = InstallState{};
      reset_ = true;
    }
    // Comes after the rollback check and before the lists are built, so that pending_units does
    // not see entries the file no longer backs.
    prune(state_, index_);
    Result<OwnerObjects, std::string> owners = write_owner_objects(saved_);
    // The owner objects are written once and reused in the body of each batch.
    if (!owners) return unwritten(owners.error());
    owners_ = std::move(*owners);

    // Each pass starts from the state the last walk left. With nothing waiting, the round is done
    // if a batch was accepted or the file has no characters; otherwise one batch without units
    // still carries the headers. Once that is accepted, next_batch finds no units and walk ends
    // with Done{true}.
    for (;;) {
      units_ = pending_units(saved_, state_);
      snapshot_at_ = 0;
      record_at_ = 0;
      std::optional<Batch> batch;
      if (units_.snapshots.empty() && units_.records.empty()) {
        if (uploaded_) return outcome::Done{true};
        if (saved_.characters.empty()) return outcome::Done{false};
        batch = Batch{};  // the headers alone
      }
      std::optional<RoundOutcome> ended = walk(batch);
      if (ended) return *ended;
    }
  }

 private:
  std::string_view name() const { return context_.display_name; }

  RoundOutcome unwritten(const std::string& why) {
    log::warn(kLogTarget, "the upload from {} could not be written, so the round stops: {}", name(), why);
    return outcome::Failed{.from = outcome::Failed::From::data};
  }

  // Sends batch after batch through the current unit lists. Answers the
  // round's outcome, or none when the lists must be built again.
  std::optional<RoundOutcome> walk(std::optional<Batch> batch) {
    for (;;) {
      // Built from the current positions and limits, so a batch dropped as too large comes back
      // smaller from the same place.
      if (!batch) batch = next_batch(units_, snapshot_at_, record_at_, limits_);
      // The lists are used up. Units refused for a reason other than "invalid" stay pending in the
      // state for a later round.
      if (!batch) return outcome::Done{uploaded_};

      Result<Body, std::string> body = write_body(BodyInput{.saved = saved_,
                                                            .state = state_,
                                                            .client = context_.client,
                                                            .owners = owners_,
                                                            .digest = context_.digest,
                                                            .reset = reset_,
                                                            .units = units_,
                                                            .batch = *batch});
      if (!body) return unwritten(body.error());
      // Taken now, because the bytes are moved into the request below and the bad-upload line
      // still needs their size.
      const std::size_t body_size = body->bytes.size();
      Step step = classify_answer(Exchange::upload,
                                  api_.request(uid_, auth::ApiRequest{.path = std::string(kUploadPath),
                                                                      .body = std::move(body->bytes),
                                                                      .method = auth::Method::Post}));
      switch (step.kind) {
        case Step::Kind::answered:
          accept(*batch, step.fields, body->rejected);
          (batch->records ? record_at_ : snapshot_at_) = batch->end;
          batch.reset();
          continue;
        case Step::Kind::too_large:
          if (batch->size() > 1) {
            // Halves both limits but never below 1, so 8 records become 4, 2, 1. The positions
            // stay, so the same units are sent again in smaller batches.
            limits_.max_records = std::max<std::size_t>(1, limits_.max_records / 2);
            limits_.max_bytes = std::max<std::size_t>(1, limits_.max_bytes / 2);
            batch.reset();
            continue;
          }
          // Nothing but headers was sent, so there is no unit to shrink or set aside.
          if (batch->size() == 0) {
            log::warn(kLogTarget, "the headers from {} are too large for the API, so the round stops",
                      name());
            return outcome::HeadersTooLarge{};
          }
          set_aside(*batch);
          // The lists still hold the unit just set aside and the position still points at it, so
          // they must be built again.
          return std::nullopt;
        case Step::Kind::anchor_mismatch:
          return recover();
        case Step::Kind::install_owned:
          state_.another_member = true;
          // Kept although nothing was accepted, so that the flag outlasts the round.
          keep_.keep(state_);
          return outcome::AnotherMember{};
        case Step::Kind::bad_upload:
          log::warn(kLogTarget,
                    "the API could not read an upload from {}: {} characters, {} guilds, {} units, {} bytes",
                    name(), owners_.character_count, owners_.guild_count, batch->size(), body_size);
          return outcome::BadUpload{};
        case Step::Kind::no_anchor:
        case Step::Kind::end:
          break;
      }
      if (!step.cause.empty()) {
        log::warn(kLogTarget,
                  "the API's answer to an upload from {} could not be used, so the round stops: {}", name(),
                  step.cause);
      }
      return step.outcome;
    }
  }

  // Takes an accepted batch into the state. If the service refuses b as "invalid" and c with
  // another code, then of records a, b and c, a is accepted, b is refused for good and c stays
  // pending.
  void accept(const Batch& batch, const AnswerFields& answer, bool rejected) {
    if (batch.records) {
      std::unordered_map<std::string_view, const Refusal*> refused;
      for (const Refusal& r : answer.refused) {
        // Refusals without an id cannot be matched to a record and are passed over.
        if (r.id) refused.emplace(*r.id, &r);  // the first element with the id decides
      }
      for (std::size_t i = batch.begin; i < batch.end; ++i) {
        const RecordUnit& unit = units_.records[i];
        const std::string id(unit.id());
        const auto found = refused.find(unit.id());
        if (found == refused.end()) {
          state_.accepted[id] = unit.seq();
          state_.pending.erase(id);
        } else if (found->second->code == "invalid") {
          state_.refused[id] = unit.seq();
          state_.pending.erase(id);
        } else {
          state_.pending[id] = unit.seq();
        }
      }
    } else {
      for (std::size_t i = batch.begin; i < batch.end; ++i) {
        const SnapshotUnit& unit = units_.snapshots[i];
        const Refusal* match = nullptr;
        for (const Refusal& r : answer.refused) {
          // A snapshot has no id of its own, so owner kind, owner key and section must all match.
          if (r.owner == owner_kind_name(unit.kind) && r.key == unit.owner_key &&
              r.kind == unit.section_name) {
            match = &r;
            break;
          }
        }
        // An "invalid" snapshot is noted as sent, the same as an accepted one, since this capture
        // would only be refused again.
        if (match == nullptr || match->code == "invalid") {
          state_.sent[unit.key] = unit.captured_at;
          state_.pending_snapshots.erase(unit.key);
        } else {
          state_.pending_snapshots[unit.key] = unit.captured_at;
        }
      }
    }
    if (answer.ack_seq && answer.ack_id) {
      const Anchor candidate{*answer.ack_seq, *answer.ack_id};
      // An answer can only move the anchor forward; without one, the candidate's seq must be above
      // 0.
      if (candidate.seq > (state_.anchor ? state_.anchor->seq : 0)) {
        if (index_.listed(candidate)) {
          // Runs after the loop above has noted the batch, so that it can drop what the new anchor
          // covers: with 41 to 50 just accepted and an anchor at 48, only 49 and 50 stay listed.
          take_anchor(state_, candidate);
        } else {
          log::warn(kLogTarget,
                    "the API's anchor for {} names a record the file does not hold, so the old one is kept",
                    name());
        }
      }
    }
    state_.characters = answer.characters;
    state_.last_upload_at = context_.now;
    state_.path = context_.path;
    // Stored only now, because the digest should count as sent only once the service has accepted
    // the body that carried it.
    if (rejected) state_.rejected_sent = context_.digest;
    state_.another_member = false;
    // Kept after each accepted batch, so a round cut short later loses no progress.
    keep_.keep(state_);
    uploaded_ = true;
    // The reset mark goes with each upload until one is accepted; a batch that failed or was too
    // large has not delivered it.
    reset_ = false;
  }

  // Called with a batch of exactly one unit, the one at `batch.begin`.
  void set_aside(const Batch& batch) {
    // The shrinking was caused by this one unit, so the limits go back to their defaults.
    // Otherwise the rest would go up one by one.
    limits_ = UploadLimits{};
    if (batch.records) {
      const RecordUnit& unit = units_.records[batch.begin];
      log::warn(kLogTarget, "a {} from {} is too large for the API, so it is left out",
                shape::stream_label(unit.stream), name());
      const std::string id(unit.id());
      state_.pending.erase(id);
      state_.too_large_records[id] = unit.seq();
    } else {
      const SnapshotUnit& unit = units_.snapshots[batch.begin];
      log::warn(kLogTarget, "a {} from {} is too large for the API, so it is left out",
                shape::section_label(owner_kind_name(unit.kind), unit.section_name), name());
      state_.too_large[unit.key] = unit.captured_at;
      // It is never sent again while this capture stands, so it no longer
      // waits either.
      state_.pending_snapshots.erase(unit.key);
    }
    // Kept without an accepted upload, so that the next round does not try the unit again.
    keep_.keep(state_);
  }

  // Asks the service for its anchor once a round; answers the outcome when
  // the round ends, none when it goes on with lists built again.
  std::optional<RoundOutcome> recover() {
    // A second mismatch after a recovery would only repeat the same question, so it ends the
    // round.
    if (asked_) {
      log::warn(kLogTarget, "the API's anchor for {} still differs after its recovery", name());
      return outcome::Failed{.from = outcome::Failed::From::data};
    }
    Step step =
        classify_answer(Exchange::anchor_query,
                        api_.request(uid_, auth::ApiRequest{.path = anchor_query_path(saved_.install_id),
                                                            .method = auth::Method::Get}));
    // Stays empty when the service has no anchor, which clears ours below.
    std::optional<Anchor> candidate;
    if (step.kind == Step::Kind::answered) {
      if (step.fields.ack_seq && step.fields.ack_id)
        candidate = Anchor{*step.fields.ack_seq, *step.fields.ack_id};
    } else if (step.kind != Step::Kind::no_anchor) {
      if (!step.cause.empty()) {
        log::warn(kLogTarget, "the API's anchor for {} could not be asked, so the round stops: {}", name(),
                  step.cause);
      }
      // `asked_` is still false here, but the round ends, so no second question follows.
      return step.outcome;
    }
    asked_ = true;
    // No anchor, one the file lists or one whose absence it explains can be taken as it is. Any
    // other names a record this file never accounts for, so the upload starts over.
    if (!candidate || index_.listed(*candidate) || anchor_covered(saved_, *candidate)) {
      log::info(kLogTarget, "the API's anchor for {} was taken", name());
      // Unlike accept, this also takes an anchor lower than the one held, since the service has
      // just said where it stands.
      take_anchor(state_, std::move(candidate));
      keep_.keep(state_);
    } else {
      log::info(kLogTarget,
                "the API's anchor for {} is not in the file, so it is uploaded again from the start", name());
      // `asked_` is left set, so a mismatch after this restart ends the round instead of looping.
      state_ = InstallState{};
      reset_ = true;
    }
    return std::nullopt;
  }

  auth::ApiCall& api_;
  const std::string& uid_;
  const RoundContext& context_;
  const saved::SavedData& saved_;
  InstallState state_;
  UploadLimits& limits_;
  Keep& keep_;
  // Must stay declared after `saved_`: members are initialised in that order, and the index is
  // built from it.
  const FileIndex index_;
  OwnerObjects owners_;
  Units units_;
  std::size_t snapshot_at_ = 0;
  std::size_t record_at_ = 0;
  bool uploaded_ = false;
  bool reset_ = false;
  bool asked_ = false;
};

}  // namespace

// Walks all streams, which suits a single question without an index at hand.
bool is_listed(const saved::SavedData& saved, const Anchor& anchor) {
  for (const auto& [name, records] : saved.streams) {
    for (const saved::SavedRecord& record : records) {
      if (record.seq == anchor.seq && record.id == anchor.id) return true;
    }
  }
  return false;
}

void take_anchor(InstallState& state, std::optional<Anchor> anchor) {
  // Read before the anchor is moved away on the next line.
  const std::int64_t floor = anchor ? anchor->seq : 0;
  state.anchor = std::move(anchor);
  const auto settled = [floor](const auto& entry) { return entry.second <= floor; };
  // Only the record maps are cut: an anchor at 48 drops seqs up to 48 and keeps 49. The snapshot
  // maps hold capture times, which cannot be compared with a seq.
  for (state::Numbers* map : {&state.refused, &state.pending, &state.accepted, &state.too_large_records}) {
    std::erase_if(*map, settled);
  }
}

std::string anchor_query_path(std::string_view install_id) {
  // An id held as "ab " ends the path in "ab%20".
  return "/v1/sync/addon/installs/" + percent_encode(install_id);
}

// The state comes in by value, so the caller sees changes only through `keep`, while `limits` is
// changed in place.
RoundOutcome run(auth::ApiCall& api, const std::string& uid, const RoundContext& context, InstallState state,
                 UploadLimits& limits, Keep& keep) {
  return Round(api, uid, context, std::move(state), limits, keep).run();
}

}  // namespace tessary::sync::round

#pragma once
// The upload round: brings the service up to date with one install's saved
// data. It checks the kept state against the file (a file rolled back or
// copied starts over), drops what the file no longer backs, sends the
// pending snapshots and records in batches, reads each answer's refusals,
// anchor and standings into the state and hands the state to `keep` after
// every change the service accepted. An anchor mismatch is recovered once by
// asking the service for its anchor; a "too large" answer shrinks the
// batches, and a single unit too large is set aside.
//
// The round takes no lock and blocks on each call; the uploads call it for
// one install at a time, inside the work gate.
//
//   auto outcome = round::run(api, uid, context, kept_state, limits, keep);

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "auth/frame.h"
#include "sync/saved/saved.h"
#include "sync/state/round_answer.h"
#include "sync/state/round_body.h"
#include "sync/state/round_units.h"
#include "sync/state/state_file.h"

namespace tessary::sync::round {

inline constexpr std::string_view kLogTarget = "tessary_lib::sync::round";
inline constexpr std::string_view kUploadPath = "/v1/sync/addon";

// What the uploads hand a round, read only.
struct RoundContext {
  std::shared_ptr<const saved::SavedData> saved{};  // the read's merged data
  std::string digest{};                             // of the saved file
  std::string path{};                               // of the saved file
  std::string display_name{};                       // "<Sempral folder> <account>", for the log
  ClientIdentity client{};
  std::int64_t now = 0;  // Unix seconds
};

// Stores a copy of the state for the install and writes it to disk; its
// failures are the caller's concern.
class Keep {
 public:
  virtual ~Keep() = default;
  virtual void keep(const state::InstallState& state) = 0;
};

RoundOutcome run(auth::ApiCall& api, const std::string& uid, const RoundContext& context,
                 state::InstallState state, UploadLimits& limits, Keep& keep);

// Whether the saved data holds a stream record of the anchor's seq and id.
bool is_listed(const saved::SavedData& saved, const state::Anchor& anchor);

// Sets the anchor (or clears it) and drops every refused, pending, accepted
// and too-large record at or below its seq (0 when cleared).
void take_anchor(state::InstallState& state, std::optional<state::Anchor> anchor);

// The anchor query's path: the install id percent-encoded, so that white
// space around an id the file holds untrimmed cannot reach the request line.
std::string anchor_query_path(std::string_view install_id);

}  // namespace tessary::sync::round

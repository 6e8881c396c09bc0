#include "sync/upload/claim_commands.h"

#include <exception>
#include <memory>
#include <string>

#include "auth/session.h"
#include "platform/log.h"
#include "platform/run_to_end.h"
#include "platform/runtime.h"
#include "sync/upload/characters.h"
#include "sync/upload/claims.h"
#include "sync/upload/handle.h"

namespace tessary::sync::upload::claims {

namespace {

// The sign-in's browser opener, waited for on the command's worker.
OpenUrl blocking(std::shared_ptr<auth::session::UrlOpener> opener) {
  return [opener = std::move(opener)](std::string url) -> Status<std::string> {
    if (!opener) return fail(std::string("no browser opener is set up"));
    return platform::runtime::run_to_end(platform::runtime::global(), opener->open(std::move(url)));
  };
}

// The screens know three failure texts and show anything else as a fault,
// so a claim that broke on its way answers "failed" too.
Outcome claim_or_failed(SyncHandle& handle, const std::string& guid, Role role) {
  if (!handle.uploads()) return Outcome::Failed;
  try {
    return claim(*handle.uploads(), guid, role);
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "a claim broke: {}", e.what());
  }
  return Outcome::Failed;
}

}  // namespace

void add_commands(dispatch::commands::Registry& registry) {
  // Modes and the gate come from the command table: the list runs beside any
  // round; the claim enters the gate, which keeps it from a self-update's
  // install but not from an upload round (the claimed set makes that safe).
  registry.add("sync_characters", [](SyncHandle& handle) -> nlohmann::ordered_json {
    if (!handle.uploads()) return nlohmann::ordered_json::array();
    return to_json(characters(*handle.uploads()));
  });
  registry.add(
      "sync_claim",
      [](dispatch::app::App& app, SyncHandle& handle, std::string guid, Role role) -> Status<std::string> {
        const Outcome outcome = claim_or_failed(handle, guid, role);
        if (outcome != Outcome::Claimed) return fail(std::string(outcome_text(outcome)));
        app.emit("sync-changed");
        return ok_unit;
      });
  // The session holds the built-in configuration's web origin and the
  // browser opener that set-up gave it.
  registry.add("sync_open_profile",
               [](auth::session::Auth& auth) { open_profile(blocking(auth.opener()), auth.web_origin()); });
}

}  // namespace tessary::sync::upload::claims

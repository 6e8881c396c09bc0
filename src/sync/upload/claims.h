#pragma once
// Claims: the player asks the service for a character it holds for them, with
// a role. A claim the service takes turns the character "waiting" at once in
// every kept state of the member and asks for an upload round, whose answer
// then brings the standing the service decided; a refused one asks for a
// round only, so that the current standing comes back.
//
// The claim never holds the uploads' lock across the service call. It does
// not keep rounds out either: a round that keeps a newer state of the install
// while a claim is answered keeps "waiting" for every claimed character (the
// uploads' claimed set), so the two may overlap.

#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/frame.h"
#include "core/result.h"
#include "sync/state/standing.h"
#include "sync/state/state_file.h"
#include "sync/upload/characters.h"
#include "sync/upload/state.h"

namespace tessary::sync::upload::claims {

inline constexpr std::string_view kLogTarget = "tessary_lib::sync::upload::claims";
inline constexpr std::string_view kSubmissionsPath = "/v1/character-submissions";
inline constexpr std::string_view kProfilePath = "/profile";

// The role a character is claimed for.
enum class Role { Tank, Healer, Melee, Ranged };

inline constexpr std::array<std::pair<Role, std::string_view>, 4> kRoleTexts{{
    {Role::Tank, "tank"},
    {Role::Healer, "healer"},
    {Role::Melee, "melee"},
    {Role::Ranged, "ranged"},
}};

std::string_view role_name(Role role);
// Exactly one of the four texts; anything else throws with the accepted ones.
void from_json(const nlohmann::json& json, Role& role);
void to_json(nlohmann::json& json, Role role);

enum class Outcome {
  Claimed,
  Refused,      // the service refused this claim
  Unclaimable,  // refused, and no character may carry that name
  Failed,
};

// "refused", "unclaimable" or "failed": the command's failure texts (none for
// a claim taken).
std::string_view outcome_text(Outcome outcome);

// Whether a character may carry the name: two to 24 letters, optionally one
// space and one to 24 more, letters in the Unicode sense, once surrounding
// white space is gone.
bool claimable_name(std::string_view name);

// The first listed character of that GUID whose standing is "held", taken
// out of the list.
std::optional<CharacterView> find_claimable(std::vector<CharacterView>& list, std::string_view guid);

// {"name", "role", and "className" only for a known class}.
std::string claim_body(const CharacterView& character, Role role);

// Turns the GUID "waiting" in every kept state of the member that lists it.
// Answers whether any standing changed.
bool mark_waiting(state::UploadState& kept, const std::string& uid, const std::string& guid);

// What a claim needs of the uploads.
class ClaimSide {
 public:
  virtual ~ClaimSide() = default;
  virtual std::optional<std::string> current_uid() = 0;
  // The characters list of the signed-in member.
  virtual std::vector<CharacterView> characters() = 0;
  // A claim taken: the GUID joins the claimed set and every kept state of the
  // member turns it "waiting", written to state.json when anything changed.
  virtual void claimed(const std::string& uid, const std::string& guid) = 0;
  // Asks the uploads for a round now.
  virtual void request_round() = 0;
};

Outcome claim(ClaimSide& side, auth::ApiCall& api, std::string_view guid, Role role);

// The claim on the uploads' state: its member, list, kept states and rounds.
Outcome claim(UploadsState& uploads, std::string_view guid, Role role);

// Opens a URL in the default browser; the failure's text.
using OpenUrl = std::function<Status<std::string>(std::string url)>;

// The web origin with the path "/profile", for the player's profile page.
// An origin that is no URL is the fatal "the configuration's webOrigin is a
// URL" (the built-in configuration guarantees one).
std::string profile_url(std::string_view web_origin);

// Opens the profile page; a failure is only logged.
void open_profile(const OpenUrl& open, std::string_view web_origin);

}  // namespace tessary::sync::upload::claims

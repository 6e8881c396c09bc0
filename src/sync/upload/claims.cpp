/*
 * Carries a claim from the player's choice to the service and back into the uploads' state. The
 * claim routine works against an abstract side: it looks up the member and a held character, posts
 * the claim, and sorts the answer by its status. Only a 201 changes kept standings, and that
 * change happens before the next round is asked for. The rest turns roles and outcomes to text,
 * checks names, and opens the profile page.
 */
#include "sync/upload/claims.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

#include "core/utf8.h"
#include "core/white_space.h"
#include "dispatch/commands.h"
#include "platform/fatal.h"
#include "platform/log.h"
#include "sync/shape/regex.h"

namespace tessary::sync::upload::claims {

namespace {

constexpr std::string_view kNamePattern = "^\\p{L}{2,24}(?: \\p{L}{1,24})?$";

// Built on the first call and shared by later ones. A pattern that cannot be built is fatal, so
// callers get a usable reference.
const shape::Regex& name_pattern() {
  static const std::shared_ptr<const shape::Regex> pattern = [] {
    auto built = shape::Regex::shared(kNamePattern);
    if (!built) platform::fatal("the name's pattern");
    return built;
  }();
  return *pattern;
}

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Binds the claim to the real uploads' state, which it refers to but does not own, so that state
// must outlive it.
class UploadsSide final : public ClaimSide {
 public:
  explicit UploadsSide(UploadsState& uploads) : uploads_(uploads) {}

  std::optional<std::string> current_uid() override { return uploads_.sync().sign_in_probe().current_uid(); }
  std::vector<CharacterView> characters() override { return upload::characters(uploads_); }

  // The GUID joins the claimed set even when no kept standing changes; only the write is skipped
  // then. The text to save is taken under the lock and written after its release, so the disk
  // never holds up other users of the state. A failed write is logged and the change in memory
  // stands.
  void claimed(const std::string& uid, const std::string& guid) override {
    KeptText text;
    {
      Fields fields = uploads_.fields().lock();
      // A round under way keeps the character "waiting" over its own "held".
      fields->claimed.insert(guid);
      state::UploadState& all = kept(uploads_, *fields);
      if (!mark_waiting(all, uid, guid)) return;
      text = kept_changed(uploads_, *fields);
    }
    if (IoStatus saved = write_kept(uploads_, text); !saved)
      log::warn(kLogTarget, "state.json could not be written: {}", saved.error().message);
  }

  void request_round() override { upload::request_round(uploads_); }

 private:
  UploadsState& uploads_;
};

}  // namespace

std::string_view role_name(Role role) {
  for (const auto& [value, text] : kRoleTexts) {
    if (value == role) return text;
  }
  return {};
}

void from_json(const nlohmann::json& json, Role& role) {
  role = dispatch::commands::read_text_enum(json, kRoleTexts);
}

void to_json(nlohmann::json& json, Role role) { json = std::string(role_name(role)); }

std::string_view outcome_text(Outcome outcome) {
  switch (outcome) {
    case Outcome::Claimed:
      return {};
    case Outcome::Refused:
      return "refused";
    case Outcome::Unclaimable:
      return "unclaimable";
    case Outcome::Failed:
      return "failed";
  }
  // Reached only by a value outside the enumeration, since the switch covers all four outcomes.
  return "failed";
}

bool claimable_name(std::string_view name) {
  // Names come from game files; bytes that are not UTF-8 cannot be letters.
  if (!utf8::is_valid(name)) return false;
  // Trimming comes first, so " Bo " passes as two letters. "B" is too short, "Bo B" passes, and
  // two spaces between the words do not.
  return name_pattern().matches(trim_white_space(name));
}

std::optional<CharacterView> find_claimable(std::vector<CharacterView>& list, std::string_view guid) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->guid == guid && it->standing == Standing::Held) {
      // Moved out before the erase, which would destroy the element.
      CharacterView found = std::move(*it);
      list.erase(it);
      return found;
    }
  }
  return std::nullopt;
}

std::string claim_body(const CharacterView& character, Role role) {
  nlohmann::ordered_json body{{"name", character.name}, {"role", role_name(role)}};
  if (character.class_name) body["className"] = *character.class_name;
  // The name comes from a game file: a byte that is not UTF-8 travels as
  // U+FFFD rather than stop the claim.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A character already waiting is passed over, so marking the same GUID twice answers false the
// second time and spares the caller a write.
bool mark_waiting(state::UploadState& kept, const std::string& uid, const std::string& guid) {
  auto member = kept.find(uid);
  if (member == kept.end()) return false;
  bool changed = false;
  for (auto& [install_id, install] : member->second) {
    auto found = install.characters.find(guid);
    if (found == install.characters.end() || found->second == Standing::Waiting) continue;
    found->second = Standing::Waiting;
    changed = true;
  }
  return changed;
}

// Only a held character gets as far as the request. Once a claim has turned it waiting, a second
// claim for it ends as Failed without calling the service.
Outcome claim(ClaimSide& side, auth::ApiCall& api, std::string_view guid, Role role) {
  const std::optional<std::string> uid = side.current_uid();
  if (!uid) return Outcome::Failed;
  std::vector<CharacterView> listed = side.characters();
  const std::optional<CharacterView> character = find_claimable(listed, guid);
  if (!character) return Outcome::Failed;

  // The call carries no time-out of its own: the client's stands.
  auto answer = api.request(*uid, auth::ApiRequest{.path = std::string(kSubmissionsPath),
                                                   .body = claim_body(*character, role),
                                                   .method = auth::Method::Post});
  if (!answer) {
    if (answer.error()) log::info(kLogTarget, "a claim could not reach Tessary: {}", *answer.error());
    return Outcome::Failed;
  }
  const auth::ApiAnswer& reply = answer.value();
  if (reply.status == 201) {
    // The claimed set must hold the GUID before a round is asked for, or that round could put
    // "held" back.
    side.claimed(*uid, character->guid);
    side.request_round();
    return Outcome::Claimed;
  }
  if (reply.status == 400) {
    // A 400 is split by the name: one that fits the pattern may be refused for a reason a fresh
    // standing explains, so a round follows; with any other name, none is asked for.
    if (claimable_name(character->name)) {
      log::info(kLogTarget, "the API refused a claim: {}", reply.code);
      side.request_round();
      return Outcome::Refused;
    }
    log::info(kLogTarget, "the API refused a claim of a name no character may take");
    return Outcome::Unclaimable;
  }
  // Any other status, such as 403 or 500, leaves the kept standings alone and asks for no round.
  log::warn(kLogTarget, "a claim was answered {} {}", reply.status, reply.code);
  return Outcome::Failed;
}

Outcome claim(UploadsState& uploads, std::string_view guid, Role role) {
  UploadsSide side(uploads);
  return claim(side, uploads.api(), guid, role);
}

std::string profile_url(std::string_view web_origin) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  char* whole = nullptr;
  // Setting the path replaces the origin's own, so an origin with a trailing slash still gives a
  // single slash before "profile".
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(web_origin).c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PATH, std::string(kProfilePath).c_str(), 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_URL, &whole, 0) != CURLUE_OK || whole == nullptr)
    platform::fatal("the configuration's webOrigin is a URL");
  // Copied first because libcurl owns the buffer's allocation and curl_free must release it.
  std::string out = whole;
  curl_free(whole);
  return out;
}

void open_profile(const OpenUrl& open, std::string_view web_origin) {
  Status<std::string> opened = open(profile_url(web_origin));
  if (!opened) log::warn(kLogTarget, "the profile on the web could not be opened: {}", opened.error());
}

}  // namespace tessary::sync::upload::claims

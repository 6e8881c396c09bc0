/*
 * Keeps the service's side of install uploads in memory. attach() hooks answer() into the service
 * double; answer() passes uploads on to upload() and looks anchors up itself. Each accepted upload
 * is checked against the anchor left by earlier ones and may move it, so the order of uploads
 * matters. The scripted refusals, the recorded bodies and the anchors are shared between requests
 * and the test's own calls, and mutex_ guards them all.
 */
#include "support/doubles/sync_addon_double.h"

#include <nlohmann/json.hpp>

namespace tessary::test {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kUploadPath = "/v1/sync/addon";
constexpr std::string_view kInstallsPrefix = "/v1/sync/addon/installs/";

// The path's percent-escapes undone.
std::string decoded(std::string_view path) {
  // A '%' with fewer than two characters after it is copied as it stands; otherwise the two are
  // read as hex, so "a%2Fb" gives "a/b".
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(path.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(path[i]);
    }
  }
  return out;
}

}  // namespace

void SyncAddonDouble::attach(ServiceDouble& service) {
  service.set_member_routes([this](const Received& r, const std::string& uid) { return answer(r, uid); });
}

// The member is ignored: anchors are kept by install ID alone, so two members naming the same
// install share one anchor.
std::optional<Reply> SyncAddonDouble::answer(const Received& r, const std::string&) {
  // Handed on before any lock is taken, because upload() locks mutex_ itself and a std::mutex
  // cannot be locked twice by one thread.
  if (r.method == "POST" && r.path == kUploadPath) return upload(r);
  if (r.method == "GET" && r.path.starts_with(kInstallsPrefix)) {
    std::lock_guard lock(mutex_);
    const auto found = anchors_.find(decoded(std::string_view(r.path).substr(kInstallsPrefix.size())));
    if (found == anchors_.end()) return Reply::json(404, service_refusal("not_found"));
    return Reply::json(200, Json{{"ackId", found->second.id}, {"ackSeq", found->second.seq}}.dump());
  }
  return std::nullopt;
}

Reply SyncAddonDouble::upload(const Received& r) {
  std::lock_guard lock(mutex_);
  // Recorded before any check, so bodies() also shows uploads that are then refused.
  bodies_.push_back(r.body);
  // The size check comes before the one-time answer, so an upload refused here leaves that answer
  // waiting for the next one.
  if (refuse_above_ && r.body.size() > *refuse_above_) return Reply::json(413, service_refusal("too_large"));
  if (once_) {
    // Copied out of once_, since reset() on the next line destroys the stored pair.
    const auto [status, code] = *once_;
    once_.reset();
    return Reply::json(status, service_refusal(code));
  }
  // With exceptions turned off, broken JSON parses to a discarded value, which is no object and so
  // ends in the 400 below.
  const Json body = Json::parse(r.body, nullptr, false);
  if (!body.is_object() || !body.contains("installId") || !body["installId"].is_string())
    return Reply::json(400, service_refusal("invalid_body"));
  const std::string install = body["installId"];
  const bool reset = body.value("reset", false);
  const auto kept = anchors_.find(install);
  if (!reset) {
    // Without a kept anchor an upload must start at 0 and name no anchorId. With one at seq 7, id
    // "c", only fromSeq 7 with anchorId "c" passes; fromSeq 0 gets the 409.
    const std::int64_t from = body.value("fromSeq", std::int64_t{0});
    const bool matches =
        kept == anchors_.end()
            ? from == 0 && !body.contains("anchorId")
            : from == kept->second.seq && body.value("anchorId", std::string()) == kept->second.id;
    if (!matches) return Reply::json(409, service_refusal("sync_anchor_mismatch"));
  } else if (kept != anchors_.end()) {
    // The old anchor goes even if the reset carries no records, which leaves the install without
    // one.
    anchors_.erase(kept);
  }
  // Every record is taken; the anchor moves to the highest.
  std::optional<ServiceAnchor> highest;
  if (body.contains("streams")) {
    for (const auto& [stream, records] : body["streams"].items()) {
      for (const Json& record : records) {
        const ServiceAnchor at{record.value("seq", std::int64_t{0}), record.value("id", std::string())};
        // The strict comparison keeps the first of equal records: of seq 3, 5 and 5, the first 5
        // becomes the anchor.
        if (!highest || at.seq > highest->seq) highest = at;
      }
    }
  }
  Json answer = Json::object();
  // Without records there is nothing to acknowledge: a non-reset upload leaves the anchor alone
  // and the answer has neither ackSeq nor ackId.
  if (highest) {
    anchors_[install] = *highest;
    answer["ackSeq"] = highest->seq;
    answer["ackId"] = highest->id;
  }
  Json characters = Json::object();
  // Held in a named value because items() only refers to its object; a temporary would be gone
  // while the loop runs.
  const Json owners = body.value("characters", Json::object());
  for (const auto& [key, owner] : owners.items()) characters[key] = standing_;
  answer["characters"] = characters;
  return Reply::json(200, answer.dump());
}

void SyncAddonDouble::answer_standing(std::string standing) {
  std::lock_guard lock(mutex_);
  standing_ = std::move(standing);
}

std::vector<std::string> SyncAddonDouble::bodies() {
  std::lock_guard lock(mutex_);
  return bodies_;
}

std::optional<ServiceAnchor> SyncAddonDouble::anchor(const std::string& install_id) {
  std::lock_guard lock(mutex_);
  const auto found = anchors_.find(install_id);
  if (found == anchors_.end()) return std::nullopt;
  return found->second;
}

void SyncAddonDouble::set_anchor(const std::string& install_id, std::optional<ServiceAnchor> anchor) {
  std::lock_guard lock(mutex_);
  if (anchor) {
    anchors_[install_id] = *anchor;
  } else {
    anchors_.erase(install_id);
  }
}

Json SyncAddonDouble::kept_anchors() {
  std::lock_guard lock(mutex_);
  Json kept = Json::object();
  for (const auto& [install, at] : anchors_) kept[install] = {{"seq", at.seq}, {"id", at.id}};
  return kept;
}

bool SyncAddonDouble::restore_anchors(const Json& kept) {
  if (!kept.is_object()) return false;
  // Collected aside and swapped in only once every entry has passed, so a bad entry leaves the
  // current anchors whole. An empty object is valid and clears them.
  std::map<std::string, ServiceAnchor> anchors;
  for (const auto& [install, at] : kept.items()) {
    if (!at.is_object() || !at.contains("seq") || !at["seq"].is_number_integer() || !at.contains("id") ||
        !at["id"].is_string())
      return false;
    anchors[install] = ServiceAnchor{at["seq"].get<std::int64_t>(), at["id"].get<std::string>()};
  }
  std::lock_guard lock(mutex_);
  anchors_ = std::move(anchors);
  return true;
}

void SyncAddonDouble::refuse_above(std::optional<std::size_t> bytes) {
  std::lock_guard lock(mutex_);
  refuse_above_ = bytes;
}

void SyncAddonDouble::answer_once(int status, std::string code) {
  std::lock_guard lock(mutex_);
  once_ = std::make_pair(status, std::move(code));
}

}  // namespace tessary::test

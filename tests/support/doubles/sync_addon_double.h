#pragma once
// The service's install upload routes, for the service double: POST
// /v1/sync/addon takes an upload and acknowledges its records, keeping one
// anchor per install, and GET /v1/sync/addon/installs/{id} answers that
// anchor (404 without one). An upload that does not start at the kept
// anchor, and is no reset, is refused as "sync_anchor_mismatch". It can
// refuse uploads above a size (413) or answer any status once.
//
//   test::SyncAddonDouble sync;
//   sync.attach(fixture.service);

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/doubles/service_doubles.h"

namespace tessary::test {

struct ServiceAnchor {
  std::int64_t seq = 0;
  std::string id;
  bool operator==(const ServiceAnchor&) const = default;
};

class SyncAddonDouble {
 public:
  // Routes the service's requests of these two paths here. The double must
  // outlive the service's serving.
  void attach(ServiceDouble& service);

  std::optional<Reply> answer(const Received& received, const std::string& uid);

  // The bodies of every upload received, as sent.
  std::vector<std::string> bodies();
  std::optional<ServiceAnchor> anchor(const std::string& install_id);
  void set_anchor(const std::string& install_id, std::optional<ServiceAnchor> anchor);
  // Uploads of more bytes than this are answered 413.
  void refuse_above(std::optional<std::size_t> bytes);
  // The next upload is answered this status (with this refusal code).
  void answer_once(int status, std::string code = "");
  // The standing every uploaded character is answered ("waiting" unless told).
  void answer_standing(std::string standing);

  // The anchors acknowledged so far, for a restart to take back: install ID
  // -> {"seq", "id"}. restore() is false (and changes nothing) on another shape.
  nlohmann::json kept_anchors();
  bool restore_anchors(const nlohmann::json& kept);

 private:
  Reply upload(const Received& received);

  std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::map<std::string, ServiceAnchor> anchors_;
  std::optional<std::size_t> refuse_above_;
  std::optional<std::pair<int, std::string>> once_;
  std::string standing_ = "waiting";
};

}  // namespace tessary::test

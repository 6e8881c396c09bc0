#pragma once
// The downloads base as the storage bucket answers it: a GET of the prefix,
// one percent-encoded object name and "?alt=media" answers the object's
// bytes. A target whose name holds a bare "/" names no object (404), one
// without "?alt=media" is refused (400), so a client that encodes wrongly
// fails here as it would against the real bucket. Objects are put by their
// decoded name, or read from a folder; a reply can be scripted per object
// (a failure status, a stall, a cut). Raw targets are recorded (received()).
//
//   DownloadsDouble downloads;                           // downloads.base() ends in "/o/"
//   downloads.put("downloads/addon/releases.json", text);

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "support/doubles/http_double.h"

namespace tessary::test {

class DownloadsDouble : public HttpDouble {
 public:
  // `prefix` is the base's path: "/v0/b/<bucket>/o/".
  explicit DownloadsDouble(std::optional<TlsIdentity> tls = std::nullopt, int port = 0,
                           std::string prefix = "/v0/b/tessary-test.appspot.com/o/");
  ~DownloadsDouble() override { stop(); }

  // base_url() + the prefix: what a configuration's downloadsUrl holds.
  std::string base() const { return base_url() + prefix_; }

  void put(const std::string& name, std::string bytes);
  // That object answers this reply instead of its bytes.
  void script_object(const std::string& name, Reply reply);
  // Objects not put are read from the file at the folder joined with their
  // name ("." and ".." parts refused, links not followed out of the folder).
  void serve_folder(std::filesystem::path folder);

 private:
  std::optional<Reply> answer(const Received& received);

  std::string prefix_;
  std::mutex objects_mutex_;
  std::map<std::string, std::string> objects_;
  std::map<std::string, Reply> replies_;
  std::optional<std::filesystem::path> folder_;
};

}  // namespace tessary::test

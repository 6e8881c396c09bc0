/*
 * Answers object downloads from three sources, tried in this order: replies scripted per name,
 * bytes put in memory, then files under a folder. The constructor hands answer() to the base
 * double as its behaviour, so the base's own queues and scripts are asked before it.
 * objects_mutex_ guards the three sources, because a test may change them while server threads
 * read them.
 */
#include "support/doubles/downloads_double.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

namespace tessary::test {

namespace {

// The file of an object under the folder, or none when the name would leave
// it: an empty, "." or ".." part, a NUL, or a link pointing out of it.
std::optional<std::filesystem::path> file_of(const std::filesystem::path& folder, const std::string& name) {
  if (name.find('\0') != std::string::npos) return std::nullopt;
  std::filesystem::path file = folder;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // A leading, trailing or doubled slash gives an empty part, so "/a", "a/" and "a//b" all name
    // no file.
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    file /= part;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::error_code error;
  std::filesystem::path real = std::filesystem::canonical(file, error);
  std::filesystem::path root = std::filesystem::canonical(folder, error);
  // A missing file left `real` empty, and an empty path is no regular file, so it is refused here
  // although the second canonical() call reset the error.
  if (error || !std::filesystem::is_regular_file(real, error)) return std::nullopt;
  // Compared part by part, not as text: with the root /srv/rel, the file /srv/rel-old/x differs at
  // "rel-old" and is refused, though its text begins alike.
  auto [end, _] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  if (end != root.end()) return std::nullopt;
  return real;
}

}  // namespace

DownloadsDouble::DownloadsDouble(std::optional<TlsIdentity> tls, int port, std::string prefix)
    : HttpDouble(std::move(tls), port), prefix_(std::move(prefix)) {
  set_behaviour([this](const Received& received) { return answer(received); });
}

void DownloadsDouble::put(const std::string& name, std::string bytes) {
  std::lock_guard lock(objects_mutex_);
  objects_[name] = std::move(bytes);
}

void DownloadsDouble::script_object(const std::string& name, Reply reply) {
  std::lock_guard lock(objects_mutex_);
  replies_[name] = std::move(reply);
}

void DownloadsDouble::serve_folder(std::filesystem::path folder) {
  std::lock_guard lock(objects_mutex_);
  folder_ = std::move(folder);
}

std::optional<Reply> DownloadsDouble::answer(const Received& received) {
  std::string_view target = received.target;
  if (received.method != "GET" || !target.starts_with(prefix_)) return std::nullopt;
  target.remove_prefix(prefix_.size());
  std::size_t question = target.find('?');
  std::string_view raw_name = target.substr(0, question);
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  // Tested before decoding, so "a%2Fb" passes and becomes the name "a/b", while a bare "a/b" ends
  // in the base's 404.
  if (raw_name.empty() || raw_name.find('/') != std::string_view::npos) return std::nullopt;
  if (query != "alt=media")
    return Reply::json(400, R"({"error":{"code":400,"message":"alt=media expected"}})");
  std::string name = httplib::detail::decode_url(std::string(raw_name), false);

  std::optional<std::filesystem::path> folder;
  {
    std::lock_guard lock(objects_mutex_);
    if (auto reply = replies_.find(name); reply != replies_.end()) return reply->second;
    if (auto object = objects_.find(name); object != objects_.end())
      return Reply{.body = object->second, .content_type = "application/octet-stream"};
    // Copied so that the disk is read without the lock, and a large file does not hold up other
    // requests or put().
    folder = folder_;
  }
  if (!folder) return std::nullopt;
  std::optional<std::filesystem::path> file = file_of(*folder, name);
  if (!file) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream body;  // whole: releases are programs of tens of MB
  body << in.rdbuf();
  return Reply{.body = std::move(body).str(), .content_type = "application/octet-stream"};
}

}  // namespace tessary::test

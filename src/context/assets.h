#pragma once
// The screens' files, packed into the program when it is built, and how a
// request of the page's own scheme finds its answer among them. Nothing of the
// page is read from disk at run time.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::context::assets {

struct PackedFile {
  std::string_view key;                   // the path in the page's site: "/index.html", "/assets/..."
  std::span<const unsigned char> packed;  // the whole file as one Brotli stream
  std::size_t size;                       // the file's own size
};

// The script sources one page allows besides those every page allows.
struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

// The packed-asset description: the files sorted by key in byte order, the
// "'sha256-…'" source of every script file, and each page's own sources.
struct PackedAssets {
  std::span<const PackedFile> files;
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;
};

// The screens as this program was built with them (generated at build time).
PackedAssets built_in();

// The file's bytes, or nothing when no file has exactly this key or its stream
// does not decode to exactly the file's size. Decoded afresh on every call.
std::optional<std::string> get(const PackedAssets& assets, std::string_view key);

// The script sources for a page's policy: every page's, then the page's own.
std::vector<std::string> policy_hashes(const PackedAssets& assets, std::string_view page);

// The policy with "'self'" and the given sources added to "script-src" (made
// when missing); the other directives stay as they are.
std::string complete_policy(std::string_view policy, std::span<const std::string> script_sources);

// The type a file is served with: from its content where that is recognisable,
// else from the key's extension, else HTML.
std::string content_type(std::string_view key, std::string_view content);

struct Response {
  int status = 200;  // 200, or 404 for a missing asset
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // pages only
};

// Answers one request path of the page's scheme (as it stands in the URL,
// percent-encoded). A path that no file has answers the entry page, so the
// screens survive a reload anywhere; a missing file under "/assets/" answers
// 404 instead, so a script or style sheet is never answered with a page.
Response serve(const PackedAssets& assets, std::string_view policy, std::string_view request_path);

}  // namespace tessary::context::assets

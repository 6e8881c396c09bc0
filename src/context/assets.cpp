/*
 * Answers a request path of the page with one of the packed files. The path becomes a table key, a
 * short list of candidate keys is tried in order, and the first one that unpacks gets a content
 * type and, for an HTML page, a policy completed with script hashes. The table is searched by
 * halving, so it has to stay sorted by key in byte order. Nothing is kept between calls, and each
 * response owns its bytes.
 */
#include "context/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace tessary::context::assets {

namespace {

constexpr std::string_view kEntryPage = "/index.html";
constexpr std::string_view kAssetFolder = "/assets/";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  // One pass only: "%2541" becomes "%41" and is not decoded again.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The furthest byte read is i + 2, so a "%41" at the very end still decodes while a cut-off
    // "%4" is copied as text.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_digit(text[i + 1]);
      int low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The table's key for a request path: one trailing "/" dropped, decoded, and
// always with exactly the one leading "/" that the keys carry.
std::string key_for(std::string_view request_path) {
  // The slash is dropped before decoding, so an encoded one survives: "/docs/" gives "/docs", but
  // "/docs%2F" gives "/docs/".
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) return std::string(kEntryPage);
  return "/" + path;
}

const PackedFile* find(const PackedAssets& assets, std::string_view key) {
  auto it = std::lower_bound(assets.files.begin(), assets.files.end(), key,
                             [](const PackedFile& file, std::string_view k) { return file.key < k; });
  // The search stops at the first key not below the wanted one, which can be a different key, so
  // equality is tested too.
  if (it == assets.files.end() || it->key != key) return nullptr;
  return &*it;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::optional<std::string> type_by_content(std::string_view content) {
  auto starts = [&](std::string_view magic) { return content.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // Bytes 4 to 7 of a RIFF file hold a length, so the format name is compared from offset 8.
  if (starts("RIFF") && content.substr(8, 4) == "WEBP") return "image/webp";
  if (starts("wOFF") || starts("wOF2")) return "application/font-woff";
  return std::nullopt;
}

std::optional<std::string> type_by_name(std::string_view key) {
  // Each extension includes its dot and must match the very end, so ".js" does not catch ".mjs"
  // nor ".woff" catch ".woff2", and the order of entries does not matter.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  // In a key without "/", npos + 1 wraps to 0 and the whole key is taken as the name.
  std::string name = lower(key.substr(key.rfind('/') + 1));
  for (const auto& [extension, type] : kTypes)
    if (ends_with(name, extension)) return std::string(type);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> get(const PackedAssets& assets, std::string_view key) {
  const PackedFile* file = find(assets, key);
  if (file == nullptr) return std::nullopt;
  std::string bytes(file->size, '\0');
  // Goes in as the room available and comes out as the bytes written. A longer stream fails for
  // lack of room; a shorter one succeeds and is caught by the size comparison.
  std::size_t decoded = bytes.size();
  BrotliDecoderResult result = BrotliDecoderDecompress(file->packed.size(), file->packed.data(), &decoded,
                                                       reinterpret_cast<uint8_t*>(bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file->size) return std::nullopt;
  return bytes;
}

std::vector<std::string> policy_hashes(const PackedAssets& assets, std::string_view page) {
  std::vector<std::string> hashes(assets.script_hashes.begin(), assets.script_hashes.end());
  for (const PageHashes& own : assets.page_hashes)
    if (own.page == page) hashes.insert(hashes.end(), own.hashes.begin(), own.hashes.end());
  return hashes;
}

std::string complete_policy(std::string_view policy, std::span<const std::string> script_sources) {
  std::vector<std::string> directives;
  bool has_script_src = false;
  std::size_t start = 0;
  // With start equal to the size, as after a closing ";", the piece is empty and is dropped; end +
  // 1 then passes the size and ends the loop.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = trim(policy.substr(start, end - start));
    if (!directive.empty()) directives.emplace_back(directive);
    start = end + 1;
  }
  for (std::string& directive : directives) {
    // This view points into the directive, so it must not be used once text has been appended
    // below, which can move the buffer.
    std::string_view name = std::string_view(directive).substr(0, directive.find(' '));
    if (lower(name) != "script-src") continue;
    has_script_src = true;
    // The added space lets 'self' be found as a whole word even when it comes last.
    std::string padded = directive + " ";
    if (padded.find(" 'self' ") == std::string::npos) directive += " 'self'";
    for (const std::string& source : script_sources) directive += " " + source;
  }
  // Browsers apply "default-src" to scripts only while "script-src" is absent. Adding one ends
  // that fallback, so 'self' has to be named here beside the hashes.
  if (!has_script_src) {
    std::string directive = "script-src 'self'";
    for (const std::string& source : script_sources) directive += " " + source;
    directives.push_back(std::move(directive));
  }
  std::string out;
  for (const std::string& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive;
  }
  return out;
}

std::string content_type(std::string_view key, std::string_view content) {
  if (auto type = type_by_content(content)) return *type;
  if (auto type = type_by_name(key)) return *type;
  return "text/html";
}

Response serve(const PackedAssets& assets, std::string_view policy, std::string_view request_path) {
  const std::string key = key_for(request_path);
  // "/settings/" tries "/settings", "/settings.html", "/settings/index.html" and last
  // "/index.html"; "/assets/a.js" stops after its first three.
  std::vector<std::string> candidates{key, key + ".html", key + "/index.html"};
  if (!key.starts_with(kAssetFolder)) candidates.emplace_back(kEntryPage);
  for (const std::string& candidate : candidates) {
    std::optional<std::string> bytes = get(assets, candidate);
    // A file whose stream does not decode counts as missing too, so the next candidate is tried.
    if (!bytes) continue;
    Response response;
    // Type and policy follow the candidate found, not the request, so an entry page standing in
    // for an unknown path carries its own hashes. The type is read from the bytes before they are
    // moved into the body.
    response.content_type = content_type(candidate, *bytes);
    if (ends_with(candidate, ".html") && !policy.empty())
      response.content_security_policy = complete_policy(policy, policy_hashes(assets, candidate));
    response.body = std::move(*bytes);
    return response;
  }
  return Response{404, "text/plain", {}, std::nullopt};
}

}  // namespace tessary::context::assets

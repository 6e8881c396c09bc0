/*
 * Builds the application's fixed description from constants and the packed screens. The version
 * text is parsed first, and a failure throws before any field is filled. The packed assets are
 * held as views, so the data behind them must outlive the context.
 */
#include "context/context.h"

#include <charconv>
#include <stdexcept>

#include "platform/app_paths.h"

namespace tessary::context {

namespace {

std::optional<unsigned long> parse_number(std::string_view text) {
  // "0" passes and "01" does not; the empty test refuses the middle part of "1..2".
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit without an error, so "2-rc" is caught by the end
  // check; a number too large is caught by ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<SemanticVersion> parse_version(std::string_view text) {
  std::size_t first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = parse_number(text.substr(0, first));
  auto minor = parse_number(text.substr(first + 1, second - first - 1));
  auto patch = parse_number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return SemanticVersion{*major, *minor, *patch};
}

Context generate_context(assets::PackedAssets packed) {
  std::optional<SemanticVersion> version = parse_version(kVersion);
  if (!version) throw std::logic_error("the built-in version does not parse");
  Context context;
  context.product_name = std::string(kProductName);
  context.version = std::string(kVersion);
  context.parsed_version = *version;
  context.identifier = std::string(platform::kIdentifier);
  context.description = "Tessary for Linux";
  context.window = WindowRecord{
      .label = "main",
      .url = "index.html",
      .title = std::string(kProductName),
      .width = 800,
      .height = 600,
      .resizable = true,
      .visible = false,
  };
  context.content_security_policy = std::string(kContentSecurityPolicy);
  context.assets = packed;
  return context;
}

}  // namespace tessary::context

#include "game/files.h"

#include "core/utf8.h"

namespace tessary::game {
namespace {

struct TooDeep {};

}  // namespace

std::optional<platform::disk::Bytes> read_capped(platform::disk::Disk& disk,
                                                 const std::filesystem::path& path, std::uint64_t limit) {
  // One byte beyond the cap tells a file at the cap from a larger one, without
  // trusting a size read before the file could grow.
  auto bytes = disk.read_range(path, 0, limit + 1);
  if (!bytes || bytes->size() > limit) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> read_text(platform::disk::Disk& disk, const std::filesystem::path& path,
                                     std::uint64_t limit) {
  auto bytes = read_capped(disk, path, limit);
  if (!bytes) return std::nullopt;
  return utf8::decode_lossy(platform::disk::text_of(*bytes));
}

std::optional<nlohmann::json> parse_json(std::span<const std::uint8_t> bytes) {
  using Event = nlohmann::json::parse_event_t;
  // `depth` counts the containers around the event; a container that starts
  // inside kJsonDepthLimit others would be one level too many.
  const auto depth_guard = [](int depth, Event event, nlohmann::json&) {
    if ((event == Event::object_start || event == Event::array_start) && depth >= kJsonDepthLimit)
      throw TooDeep{};
    return true;
  };
  try {
    nlohmann::json value = nlohmann::json::parse(bytes.begin(), bytes.end(), depth_guard, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (const TooDeep&) {
    return std::nullopt;
  }
}

std::optional<nlohmann::json> read_json(platform::disk::Disk& disk, const std::filesystem::path& path,
                                        std::uint64_t limit) {
  auto bytes = read_capped(disk, path, limit);
  if (!bytes) return std::nullopt;
  return parse_json(*bytes);
}

}  // namespace tessary::game

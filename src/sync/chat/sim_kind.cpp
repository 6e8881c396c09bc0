/*
 * Turns the packed body of a sim request into a SimPayload, and a payload into the JSON the
 * service receives. decode splits the body at its dots and passes the fields to helpers that split
 * further at commas, colons and tildes, down to the single numbers that parse_number reads. One
 * bad piece refuses the whole body as Malformed, so a half-read payload never comes out. An
 * optional field left empty stays unset, and request_body then leaves its key out.
 */
#include "sync/chat/sim_kind.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace tessary::sync::sim_kind {
namespace {

// The least number of fields; decode ignores whatever follows the eleventh.
constexpr std::size_t kFields = 11;
// Nine digits reach at most 64^9 - 1 = 2^54 - 1, so neither the sum in parse_number nor a cast to
// a signed 64-bit number can overflow.
constexpr std::size_t kNumberDigitsMax = 9;
constexpr std::size_t kGearPartsMax = 4;

const auto malformed = [] { return fail(DropReason::Malformed); };

// Every piece between separators: a separator at either end gives an empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
  // The pieces are views into `text`, which must outlive them. An empty text gives one empty
  // piece, not an empty list.
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Keeps absent and bad apart: an empty text succeeds without a value, while a text that is not a
// number fails.
Result<std::optional<std::uint64_t>, DropReason> optional_number(std::string_view text) {
  if (text.empty()) return std::optional<std::uint64_t>();
  const auto number = parse_number(text);
  if (!number) return malformed();
  return number;
}

// A signed number folded into an unsigned one: 0, -1, 1, -2, 2, ... as 0, 1, 2, 3, 4, ...
std::int64_t zig_zag(std::uint64_t folded) {
  // Numbers of nine digits stay below 2^54, so the halves fit.
  const auto half = static_cast<std::int64_t>(folded / 2);
  // For example, 4 has the half 2 and gives 2, while 3 has the half 1 and gives -1 - 1 = -2.
  return folded % 2 == 0 ? half : -half - 1;
}

// "1:10" becomes "Player-1-00000040": the server is written in decimal, the character, here 64, in
// hexadecimal padded to eight places.
Result<std::string, DropReason> decode_guid(std::string_view field) {
  const auto ids = split(field, ':');
  if (ids.size() != 2) return malformed();
  const auto server = parse_number(ids[0]);
  const auto character = parse_number(ids[1]);
  if (!server || !character) return malformed();
  return fmt::format("Player-{}-{:08X}", *server, *character);
}

// An entry is a delta, one digit of rank and, optionally, a colon and an entry id. "52,31:8" gives
// node 5 at rank 2, then node 5 + 3 = 8 at rank 1 with entry 8. A zero delta is refused, so the
// ids rise strictly and none occurs twice.
Result<std::vector<TalentNode>, DropReason> decode_nodes(std::string_view field) {
  std::vector<TalentNode> nodes;
  std::uint64_t node_id = 0;
  for (const std::string_view entry : split(field, ',')) {
    const std::size_t colon = entry.find(':');
    if (colon != std::string_view::npos && entry.find(':', colon + 1) != std::string_view::npos)
      return malformed();
    // The delta and the rank: a byte beyond ASCII is never a digit, so either
    // refuses it.
    const std::string_view node = entry.substr(0, colon);
    if (node.size() < 2) return malformed();
    const auto rank = link::digit_value(node.back());
    const auto delta = parse_number(node.substr(0, node.size() - 1));
    if (!rank || !delta || *delta == 0) return malformed();
    // Ids are running sums; a list long enough to pass the largest id is
    // refused, not wrapped round into ids that fall.
    if (__builtin_add_overflow(node_id, *delta, &node_id)) return malformed();
    TalentNode talent{node_id, *rank, std::nullopt};
    // A colon with nothing behind it counts as no entry id.
    if (colon != std::string_view::npos && colon + 1 < entry.size()) {
      talent.entry_id = parse_number(entry.substr(colon + 1));
      if (!talent.entry_id) return malformed();
    }
    nodes.push_back(talent);
  }
  return nodes;
}

// An entry's place chooses its slot: the fourth goes to slot 5. Its parts are the item, enchant,
// suffix and gems, and the later ones may be missing. An empty entry still takes up its place, so
// the items after it keep their slots.
Result<std::map<std::uint8_t, GearItem>, DropReason> decode_gear(std::string_view field) {
  std::map<std::uint8_t, GearItem> gear;
  if (field.empty()) return gear;
  const auto entries = split(field, ',');
  if (entries.size() > std::size(kGearSlots)) return malformed();
  for (std::size_t index = 0; index < entries.size(); ++index) {
    if (entries[index].empty()) continue;
    const auto parts = split(entries[index], ':');
    if (parts.size() > kGearPartsMax) return malformed();
    const auto part = [&](std::size_t k) { return k < parts.size() ? parts[k] : std::string_view(); };
    GearItem item;
    const auto item_id = parse_number(part(0));
    if (!item_id || *item_id == 0) return malformed();
    item.item_id = *item_id;
    const auto enchant = optional_number(part(1));
    const auto suffix = optional_number(part(2));
    if (!enchant || !suffix) return malformed();
    // An enchant or suffix of 0 means none, just as an empty part does.
    if (enchant->value_or(0) != 0) item.enchant_id = *enchant;
    if (suffix->value_or(0) != 0) item.suffix_id = zig_zag(**suffix);
    if (!part(3).empty()) {
      // A gem of 0 is kept, but an empty piece between two tildes refuses the body, since
      // parse_number takes no empty text.
      auto gems = collect_numbers(split(part(3), '~'));
      if (!gems) return malformed();
      item.gems = std::move(*gems);
    }
    gear.emplace(kGearSlots[index], std::move(item));
  }
  return gear;
}

nlohmann::json talents_json(const std::vector<TalentNode>& nodes) {
  auto list = nlohmann::json::array();
  for (const TalentNode& node : nodes) {
    nlohmann::json entry = {{"nodeId", node.node_id}, {"rank", node.rank}};
    if (node.entry_id) entry["entryId"] = *node.entry_id;
    list.push_back(std::move(entry));
  }
  return list;
}

nlohmann::json spent_json(const std::vector<std::uint64_t>& points) {
  auto list = nlohmann::json::array();
  for (const std::uint64_t spent : points) list.push_back({{"spent", spent}});
  return list;
}

nlohmann::json items_json(const std::map<std::uint8_t, GearItem>& gear) {
  auto list = nlohmann::json::array();
  for (const auto& [slot, item] : gear) {
    nlohmann::json entry = {{"itemId", item.item_id}, {"slot", slot}};
    if (item.enchant_id) entry["enchantId"] = *item.enchant_id;
    if (item.gems) entry["gems"] = *item.gems;
    if (item.suffix_id) entry["suffixId"] = *item.suffix_id;
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace

// "10" is 1 * 64 + 0 = 64. Refusing "01" while taking "1" leaves each number a single spelling.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || text.size() > kNumberDigitsMax || (text.front() == '0' && text.size() > 1))
    return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const auto digit = link::digit_value(c);
    if (!digit) return std::nullopt;
    value = value * 64 + *digit;
  }
  return value;
}

// An index past the last field reads as an empty field, not as a failure.
Result<std::optional<std::uint64_t>, DropReason> field_number(std::span<const std::string_view> fields,
                                                              std::size_t index) {
  return optional_number(index < fields.size() ? fields[index] : std::string_view());
}

Result<std::vector<std::uint64_t>, DropReason> collect_numbers(std::span<const std::string_view> pieces) {
  std::vector<std::uint64_t> numbers;
  numbers.reserve(pieces.size());
  for (const std::string_view piece : pieces) {
    const auto number = parse_number(piece);
    if (!number) return malformed();
    numbers.push_back(*number);
  }
  return numbers;
}

std::optional<std::string> decode_text(std::string_view encoded) {
  // One digit beyond a multiple of four holds six bits, too few for a byte; two or three carry one
  // or two bytes.
  if (encoded.size() % 4 == 1) return std::nullopt;
  std::string bytes;
  bytes.reserve(encoded.size() * 3 / 4);
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : encoded) {
    const auto digit = link::digit_value(c);
    if (!digit) return std::nullopt;
    bits = (bits << 6) | *digit;
    held += 6;
    // A byte is cut from the top as soon as eight bits are held. "JJ" (16 and 16) makes 12 bits:
    // the upper eight are 65, "A", and four stay behind. Bits still held after the last digit are
    // dropped.
    if (held >= 8) {
      held -= 8;
      bytes.push_back(static_cast<char>((bits >> held) & 0xFF));
      bits &= (1u << held) - 1;
    }
  }
  return utf8::decode_lossy(bytes);
}

// The fields are the time, guid, name, class, race, level, spec, talent points, talent nodes, gear
// and unread slots. Only the time and the name must be filled; the others may be empty, but their
// dots must be there to keep the count.
Result<SimPayload, DropReason> decode(std::string_view body) {
  const auto fields = split(body, '.');
  if (fields.size() < kFields) return malformed();
  SimPayload payload;

  const auto requested_at = parse_number(fields[0]);
  if (!requested_at) return malformed();
  payload.requested_at = *requested_at;

  if (!fields[1].empty()) {
    auto guid = decode_guid(fields[1]);
    if (!guid) return malformed();
    payload.guid = std::move(*guid);
  }

  const auto text = decode_text(fields[2]);
  if (!text || text->empty()) return malformed();
  // The name may carry its realm behind a hyphen; the service wants the name alone.
  payload.name = text->substr(0, text->find('-'));

  // The order must match fields 3 to 6, since the index alone pairs each target with its field.
  std::optional<std::uint64_t>* const numbers[] = {&payload.class_id, &payload.race_id, &payload.level,
                                                   &payload.spec_id};
  for (std::size_t i = 0; i < std::size(numbers); ++i) {
    const auto number = field_number(fields, 3 + i);
    if (!number) return malformed();
    *numbers[i] = *number;
  }

  if (!fields[7].empty()) {
    auto points = collect_numbers(split(fields[7], ','));
    if (!points) return malformed();
    payload.points = std::move(*points);
  }
  if (!fields[8].empty()) {
    auto nodes = decode_nodes(fields[8]);
    if (!nodes) return malformed();
    payload.nodes = std::move(*nodes);
  }
  auto gear = decode_gear(fields[9]);
  if (!gear) return malformed();
  payload.gear = std::move(*gear);

  const auto unread = field_number(fields, 10);
  if (!unread) return malformed();
  payload.unread_slots = *unread;
  return payload;
}

std::string request_body(const SimPayload& payload, std::string_view request_id, std::string_view requester,
                         bool from_saved) {
  // nlohmann's objects keep their keys in byte order, which is the order the
  // body is written in at every level.
  nlohmann::json talents = nlohmann::json::object();
  // With neither nodes nor points, talents is still sent, as an empty object.
  if (payload.nodes) talents["nodes"] = talents_json(*payload.nodes);
  if (payload.points) talents["points"] = spent_json(*payload.points);

  nlohmann::json target = {{"name", payload.name}};
  if (payload.class_id) target["classId"] = *payload.class_id;
  if (payload.guid) target["guid"] = *payload.guid;
  if (payload.level) target["level"] = *payload.level;
  if (payload.race_id) target["raceId"] = *payload.race_id;
  if (payload.spec_id) target["specId"] = *payload.spec_id;

  nlohmann::json body = {
      {"gear", items_json(payload.gear)},
      {"requestId", request_id},
      {"requestedAt", payload.requested_at},
      {"requesterCharacterName", requester},
      {"source", from_saved ? "saved" : "chatlog"},
      {"talents", std::move(talents)},
      {"target", std::move(target)},
  };
  if (payload.unread_slots) body["unreadSlots"] = *payload.unread_slots;
  // Names come from other programs' text; a stray bad byte is sent replaced
  // rather than failing the request.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tessary::sync::sim_kind

/*
 * Builds sim request codes as chat lines, and random input for them. encode_body packs a payload
 * into fields joined by ".", seal adds the check over that body, and code_lines cuts the result
 * into numbered chunks behind a chat head; append_request runs this whole path and writes to a
 * log. The random functions draw from the caller's generator, so the order of draws decides what a
 * given seed yields.
 */
#include "support/sim_codes.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "sync/chat/link.h"

namespace tessary::test {
namespace {

using sync::link::encode_number;
using sync::sim_kind::GearItem;
using sync::sim_kind::SimPayload;
using sync::sim_kind::TalentNode;

constexpr std::uint64_t kNumberLimit = 1ULL << 54;  // 64^9: numbers have at most nine digits

std::string join(const std::vector<std::string>& pieces, char separator) {
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) text += separator;
    text += pieces[i];
  }
  return text;
}

std::string optional_number(const std::optional<std::uint64_t>& number) {
  return number ? encode_number(*number) : std::string();
}

std::string numbers(const std::vector<std::uint64_t>& list, char separator) {
  std::vector<std::string> pieces;
  for (const std::uint64_t n : list) pieces.push_back(encode_number(n));
  return join(pieces, separator);
}

// "Player-<server>-<character in hex>" back to "<server>:<character>".
std::string encode_guid(const std::string& guid) {
  // Starts past the 7 characters of "Player-" to find the second dash. The server is read as
  // decimal and the character as hex, so "Player-4395-0ABC1234" gives 4395 and 180097588.
  const std::size_t dash = guid.find('-', 7);
  if (!guid.starts_with("Player-") || dash == std::string::npos) throw std::invalid_argument(guid);
  const std::uint64_t server = std::strtoull(guid.substr(7, dash - 7).c_str(), nullptr, 10);
  const std::uint64_t character = std::strtoull(guid.substr(dash + 1).c_str(), nullptr, 16);
  return encode_number(server) + ":" + encode_number(character);
}

// Each id is written as its distance from the one before: ids 5 and 12 go out as 5 and 7. The
// nodes must be in ascending order, as the unsigned subtraction would wrap otherwise, and the rank
// must be an index into kAlphabet.
std::string encode_nodes(const std::vector<TalentNode>& nodes) {
  std::vector<std::string> entries;
  std::uint64_t previous = 0;
  for (const TalentNode& node : nodes) {
    std::string entry = encode_number(node.node_id - previous) + sync::link::kAlphabet[node.rank];
    if (node.entry_id) entry += ":" + encode_number(*node.entry_id);
    entries.push_back(std::move(entry));
    previous = node.node_id;
  }
  return join(entries, ',');
}

std::string encode_item(const GearItem& item) {
  std::vector<std::string> parts = {encode_number(item.item_id), optional_number(item.enchant_id)};
  if (item.suffix_id) {
    const std::int64_t s = *item.suffix_id;
    // Folds the sign into the lowest bit: 3 becomes 6, -1 becomes 1 and -3 becomes 5. Adding 1
    // before negating keeps the smallest 64-bit value from overflowing.
    parts.push_back(encode_number(s >= 0 ? 2 * static_cast<std::uint64_t>(s)
                                         : 2 * static_cast<std::uint64_t>(-(s + 1)) + 1));
  } else {
    parts.emplace_back();
  }
  parts.push_back(item.gems ? numbers(*item.gems, '~') : std::string());
  // A part left out counts as empty; the addon leaves trailing empty parts out.
  while (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return join(parts, ':');
}

std::string encode_gear(const std::map<std::uint8_t, GearItem>& gear) {
  std::vector<std::string> entries;
  // The position in kGearSlots, not the slot number, places an entry, so an empty slot between two
  // filled ones stays as an empty entry.
  for (std::size_t index = 0; index < std::size(sync::sim_kind::kGearSlots); ++index) {
    const auto it = gear.find(sync::sim_kind::kGearSlots[index]);
    entries.push_back(it == gear.end() ? std::string() : encode_item(it->second));
  }
  while (!entries.empty() && entries.back().empty()) entries.pop_back();
  return join(entries, ',');
}

// Gives 0 to limit - 1; limit must be at least 1, since 0 would wrap to the largest number.
std::uint64_t below(std::mt19937_64& random, std::uint64_t limit) {
  return std::uniform_int_distribution<std::uint64_t>(0, limit - 1)(random);
}

bool coin(std::mt19937_64& random) { return below(random, 2) == 1; }

// A number of any length, short ones as likely as long ones.
std::uint64_t any_number(std::mt19937_64& random) {
  const std::uint64_t digits = 1 + below(random, 9);
  // A digit holds 6 bits: one digit draws below 64, nine below 2^54, which is kNumberLimit.
  return below(random, 1ULL << (6 * digits));
}

std::optional<std::uint64_t> maybe_number(std::mt19937_64& random) {
  if (!coin(random)) return std::nullopt;
  return any_number(random);
}

// Gives at least one number, because an empty list encodes to the same empty text as a list left
// out.
std::vector<std::uint64_t> some_numbers(std::mt19937_64& random, std::uint64_t most) {
  std::vector<std::uint64_t> list(1 + below(random, most));
  for (auto& n : list) n = any_number(random);
  return list;
}

}  // namespace

std::string encode_text(std::string_view bytes) {
  std::string text;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    held += 8;
    while (held >= 6) {
      held -= 6;
      text += sync::link::kAlphabet[(bits >> held) & 63];
    }
    bits &= (1u << held) - 1;
  }
  // Pads the last bits with zeros on the right: "a" (97) gives digit 24 in the loop, then its last
  // two bits, 01, give digit 16 here.
  if (held > 0) text += sync::link::kAlphabet[(bits << (6 - held)) & 63];
  return text;
}

std::string encode_body(const SimPayload& p, std::string_view realm) {
  std::string name = p.name;
  if (!realm.empty()) name += "-" + std::string(realm);
  // Place alone tells the eleven fields apart, so a missing one stays as empty text, at the end
  // too.
  const std::vector<std::string> fields = {
      encode_number(p.requested_at),
      p.guid ? encode_guid(*p.guid) : std::string(),
      encode_text(name),
      optional_number(p.class_id),
      optional_number(p.race_id),
      optional_number(p.level),
      optional_number(p.spec_id),
      p.points ? numbers(*p.points, ',') : std::string(),
      p.nodes ? encode_nodes(*p.nodes) : std::string(),
      encode_gear(p.gear),
      optional_number(p.unread_slots),
  };
  return join(fields, '.');
}

std::string seal(std::string_view key, std::string_view body) {
  return fmt::format("{}.{}", body, sync::link::check_code(key, body));
}

std::string sealed_request(std::string_view key, std::uint64_t requested_at, std::string_view name) {
  SimPayload payload;
  payload.requested_at = requested_at;
  payload.name = std::string(name);
  return seal(key, encode_body(payload));
}

std::string to_whisper_head(std::string_view name) {
  return fmt::format("12/14 19:35:11.123  To {}: ", name);
}

std::vector<std::string> code_lines(std::string_view head, std::string_view key, std::string_view payload,
                                    int parts) {
  std::vector<std::string> lines;
  // Rounded up, so that `parts` chunks hold the whole payload; parts must be at least 1. Ten
  // characters in 4 parts give 3, 3, 3 and 1.
  const std::size_t size = (payload.size() + parts - 1) / parts;
  for (int n = 1; n <= parts; ++n) {
    // With 5 characters in 4 parts the last chunk would start at 6, where substr throws; the min
    // holds it at 5 and the chunk is empty.
    const std::string_view chunk = payload.substr(std::min(payload.size(), (n - 1) * size), size);
    lines.push_back(fmt::format("{}TKMSIM1 {} {}/{} {}", head, key, n, parts, chunk));
  }
  return lines;
}

SimPayload random_payload(std::mt19937_64& random) {
  static constexpr std::array<std::string_view, 8> kLetters = {"a", "Z", "ë", "Ω", "名", "ß", "q", "Ø"};
  SimPayload p;
  p.requested_at = any_number(random);
  if (coin(random)) p.guid = fmt::format("Player-{}-{:08X}", any_number(random), any_number(random));
  for (std::uint64_t n = 1 + below(random, 12); n > 0; --n)
    p.name += kLetters[below(random, kLetters.size())];
  p.class_id = maybe_number(random);
  p.race_id = maybe_number(random);
  p.level = maybe_number(random);
  p.spec_id = maybe_number(random);
  if (coin(random)) p.points = some_numbers(random, 3);
  if (coin(random)) {
    p.nodes.emplace();
    std::uint64_t id = 0;
    for (std::uint64_t n = 1 + below(random, 40); n > 0; --n) {
      // Steps of at least 1 keep the ids ascending, as encode_nodes needs.
      id += 1 + below(random, 2000);
      p.nodes->push_back({id, static_cast<std::uint8_t>(below(random, 64)), maybe_number(random)});
    }
  }
  for (const std::uint8_t slot : sync::sim_kind::kGearSlots) {
    if (below(random, 10) < 3) continue;
    GearItem item;
    item.item_id = 1 + below(random, kNumberLimit - 1);
    if (coin(random)) item.enchant_id = 1 + below(random, kNumberLimit - 1);
    if (coin(random)) {
      // Draws the folded form and undoes what encode_item does: 6 gives 3, 5 gives -3. That keeps
      // the encoded number below kNumberLimit, and starting at 1 rules out a suffix of 0.
      const auto folded = 1 + below(random, kNumberLimit - 1);
      item.suffix_id = folded % 2 == 0 ? static_cast<std::int64_t>(folded / 2)
                                       : -static_cast<std::int64_t>(folded / 2) - 1;
    }
    if (coin(random)) item.gems = some_numbers(random, 3);
    p.gear.emplace(slot, std::move(item));
  }
  p.unread_slots = maybe_number(random);
  return p;
}

std::string random_key(std::mt19937_64& random) {
  std::string key;
  for (std::size_t i = 0; i < sync::link::kKeyLength; ++i) key += sync::link::kAlphabet[below(random, 64)];
  return key;
}

bool append_request(const std::filesystem::path& log, std::string_view name, std::string_view key,
                    std::uint64_t requested_at) {
  std::error_code ignored;
  std::filesystem::create_directories(log.parent_path(), ignored);
  std::ofstream out(log, std::ios::binary | std::ios::app);
  for (const std::string& line : code_lines(to_whisper_head(name), key, sealed_request(key, requested_at), 1))
    out << line << "\n";
  // Pushes buffered lines out first, so that a failed write shows in the answer.
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace tessary::test

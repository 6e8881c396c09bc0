/*
 * Builds the text of a saved-variables file in memory. generate_saved_variables drives one Writer,
 * which holds the output, the nesting depth and the random source, and hands it to the functions
 * for characters, the guild and records. They all draw from that one source, so one draw added or
 * dropped shifts the random values after it. The fixed parts come first, then stream records up to
 * about 98 percent of the size asked for, then chat lines for the rest. On request the Writer also
 * counts distinct constants as it writes them.
 */
#include "saved_variables.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tessary::bench {
namespace {

// SplitMix64: the same sequence on every platform and standard library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Both ends are included: between(2, 5) takes next() % 4, which is 0 to 3, and adds 2. high must
  // not be below low; high = low - 1 would make the divisor zero.
  std::int64_t between(std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(high - low + 1));
  }
  // One draw from 1 to 100, so 0 never succeeds and 100 always does.
  bool chance(int percent) { return between(1, 100) <= percent; }
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[static_cast<std::size_t>(between(0, N - 1))];
  }

 private:
  std::uint64_t state_;
};

constexpr std::array<std::string_view, 12> kNames = {"Ayla",  "Borin",   "Cyrelle", "Dagmar",
                                                     "Eloen", "Fenwick", "Grisha",  "Halvard",
                                                     "Ilsa",  "Jorund",  "Kaelith", "Lunet"};
constexpr std::array<std::string_view, 9> kClasses = {"WARRIOR", "PALADIN", "HUNTER",  "ROGUE", "PRIEST",
                                                      "SHAMAN",  "MAGE",    "WARLOCK", "DRUID"};
constexpr std::array<std::string_view, 8> kZones = {"Molten Core",    "Blackwing Lair", "Zul'Gurub",
                                                    "Onyxia's Lair",  "Ahn'Qiraj",      "Naxxramas",
                                                    "Stormwind City", "Orgrimmar"};
constexpr std::array<std::string_view, 6> kItems = {
    "|cffa335ee|Hitem:19019::::::::60:::::|h[Thunderfury, Blessed Blade of the Windseeker]|h|r",
    "|cffa335ee|Hitem:16921::::::::60:::::|h[Halo of Transcendence]|h|r",
    "|cff0070dd|Hitem:18803::::::::60:::::|h[Finkle's Lava Dredger]|h|r",
    "|cffa335ee|Hitem:17076::::::::60:::::|h[Bonereaver's Edge]|h|r",
    "|cff1eff00|Hitem:7909::::::::60:::::|h[Aquamarine]|h|r",
    "|cffffffff|Hitem:13444::::::::60:::::|h[Major Mana Potion]|h|r"};
constexpr std::array<std::string_view, 5> kRanks = {"Guild Master", "Officer", "Raider", "Member",
                                                    "Initiate"};
constexpr std::array<std::string_view, 7> kStreams = {"loot",  "encounter", "roster_event", "gold",
                                                      "death", "pvp_match", "guild_bank"};

// Appends Lua source to one growing string. Each open needs its matching close, since only depth_
// tracks the nesting and nothing checks the balance. The stats, when given, must outlive the
// writer.
class Writer {
 public:
  Writer(std::uint64_t seed, SavedVariablesStats* stats) : random_(seed), stats_(stats) {}

  // Moves the text out, so this has to be the last use of the writer's output.
  std::string take() { return std::move(out_); }
  std::size_t size() const { return out_.size(); }
  Random& random() { return random_; }

  void open_global(std::string_view name) {
    out_ += name;
    out_ += " = {\n";
    depth_ = 1;
  }
  // A global is a statement of its own, so its brace takes no comma and no indent, unlike the one
  // close() writes.
  void close_global() {
    out_ += "}\n";
    depth_ = 0;
  }
  void open(std::string_view key) {
    indent();
    key_text(key);
    out_ += " = {\n";
    ++depth_;
  }
  void open_item() {
    indent();
    out_ += "{\n";
    ++depth_;
  }
  void close() {
    --depth_;
    indent();
    out_ += "},\n";
  }
  // Items have no key, and Lua numbers them by position from 1; the index appears only in a Lua
  // comment and does not affect how the file loads.
  void close_item(std::size_t index) {
    --depth_;
    indent();
    out_ += "}, -- [";
    out_ += std::to_string(index);
    out_ += "]\n";
  }
  void text(std::string_view key, std::string_view value) {
    indent();
    key_text(key);
    out_ += " = ";
    quoted(value);
    out_ += ",\n";
  }
  void integer(std::string_view key, std::int64_t value) {
    indent();
    key_text(key);
    out_ += " = ";
    number_text(std::to_string(value), static_cast<double>(value));
    out_ += ",\n";
  }
  void decimal(std::string_view key, double value) {
    indent();
    key_text(key);
    out_ += " = ";
    char buffer[32];
    // This is the format Lua 5.1 itself uses for numbers, so 412.75 comes out as 412.75. Its
    // longest result, with sign, point and exponent, fits well within 32 bytes.
    std::snprintf(buffer, sizeof buffer, "%.14g", value);
    number_text(buffer, value);
    out_ += ",\n";
  }
  void boolean(std::string_view key, bool value) {
    indent();
    key_text(key);
    out_ += value ? " = true,\n" : " = false,\n";
  }
  void text_item(std::string_view value, std::size_t index) {
    indent();
    quoted(value);
    out_ += ", -- [";
    out_ += std::to_string(index);
    out_ += "]\n";
  }
  void integer_item(std::int64_t value, std::size_t index) {
    indent();
    number_text(std::to_string(value), static_cast<double>(value));
    out_ += ", -- [";
    out_ += std::to_string(index);
    out_ += "]\n";
  }

 private:
  void indent() { out_.append(depth_, '\t'); }
  void key_text(std::string_view key) {
    out_ += '[';
    quoted(key);
    out_ += ']';
  }
  // The game escapes quotes, backslashes and line breaks.
  void quoted(std::string_view value) {
    // Counted before escaping, because the constant Lua stores is the unescaped string. Keys pass
    // through here too and count like values.
    count(value);
    out_ += '"';
    for (char c : value) {
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += c;
      } else if (c == '\n') {
        out_ += "\\n";
      } else {
        out_ += c;
      }
    }
    out_ += '"';
  }
  // Compared as a double because Lua 5.1 has a single number type: a level of 60 and a count of 60
  // are one constant.
  void number_text(const std::string& text, double value) {
    if (stats_ != nullptr && numbers_.insert(value).second) ++stats_->constants;
    out_ += text;
  }
  // emplace reports true only for a string not seen before. Without stats the sets stay empty,
  // which saves their memory and time.
  void count(std::string_view value) {
    if (stats_ != nullptr && strings_.emplace(value).second) ++stats_->constants;
  }

  Random random_;
  SavedVariablesStats* stats_;
  std::string out_;
  int depth_ = 0;
  std::unordered_set<std::string> strings_;
  std::unordered_set<double> numbers_;
};

std::string hex16(std::uint64_t value) {
  // Sixteen digits and the closing zero byte.
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016" PRIx64, value);
  return buffer;
}

std::string guid(Random& random) {
  char buffer[40];
  // The mask leaves 32 bits, so the last part is exactly eight hex digits.
  std::snprintf(buffer, sizeof buffer, "Player-%d-%08" PRIX64, static_cast<int>(random.between(1000, 6000)),
                static_cast<std::uint64_t>(random.next() & 0xFFFFFFFFull));
  return buffer;
}

// A fixed base instead of the clock, so the times in the file do not depend on the day it is made.
constexpr std::int64_t kStart = 1700000000;

// The id and the link are drawn independently, so they need not name the same item.
void item_entry(Writer& w, std::size_t index, bool with_slot) {
  Random& r = w.random();
  w.open_item();
  if (with_slot) w.integer("slot", static_cast<std::int64_t>(index));
  w.integer("itemId", r.between(1000, 24000));
  w.integer("count", r.chance(70) ? 1 : r.between(2, 20));
  w.text("link", r.pick(kItems));
  if (r.chance(30)) w.integer("enchant", r.between(1, 3000));
  w.close_item(index);
}

void character(Writer& w, const std::string& key, std::size_t records_hint) {
  Random& r = w.random();
  w.open(key);
  w.text("guid", key);
  w.text("name", r.pick(kNames));
  w.text("realm", "Mirage Raceway");
  w.text("class", r.pick(kClasses));
  w.integer("level", 60);
  w.integer("firstSeenAt", kStart);
  w.integer("lastSeenAt", kStart + 86400 * 30);
  w.open("snapshots");
  w.open("identity");
  w.integer("capturedAt", kStart + 3600);
  w.text("capturedBy", key);
  w.text("race", "NightElf");
  w.text("faction", "Alliance");
  w.decimal("playedHours", 412.75);
  w.close();
  w.open("gear");
  w.integer("capturedAt", kStart + 7200);
  w.text("capturedBy", key);
  w.open("items");
  for (std::size_t slot = 1; slot <= 17; ++slot) item_entry(w, slot, true);
  w.close();
  w.close();
  w.open("bags");
  w.integer("capturedAt", kStart + 7200);
  w.text("capturedBy", key);
  w.integer("money", r.between(0, 50000000));
  w.open("items");
  // Bags grow with the file: 20 MB gives a hint of 41,943, so each character gets 40 + 104 = 144
  // bag entries.
  std::size_t bag_items = 40 + records_hint / 400;
  for (std::size_t i = 1; i <= bag_items; ++i) item_entry(w, i, false);
  w.close();
  w.close();
  // The last two calls close the snapshots and the character itself.
  w.close();
  w.close();
}

// characters must not be empty, as its first key is named as the one who captured the roster.
void guild(Writer& w, const std::vector<std::string>& characters, std::size_t members) {
  Random& r = w.random();
  w.open("club-4711");
  w.text("name", "Tessary");
  w.text("clubId", "4711");
  w.text("realm", "Mirage Raceway");
  w.open("snapshots");
  w.open("roster");
  w.integer("capturedAt", kStart + 600);
  w.text("capturedBy", characters.front());
  w.open("members");
  for (std::size_t i = 1; i <= members; ++i) {
    w.open_item();
    // The running number makes each member's name distinct, such as Ayla1.
    w.text("name", std::string(r.pick(kNames)) + std::to_string(i));
    w.text("rank", r.pick(kRanks));
    w.text("class", r.pick(kClasses));
    w.integer("level", r.chance(80) ? 60 : r.between(10, 59));
    w.text("zone", r.pick(kZones));
    if (r.chance(40)) w.text("note", "alt of " + std::string(r.pick(kNames)));
    // Steps of 600 seconds limit this field to 3,001 distinct values however long the roster is.
    w.integer("lastOnline", kStart + r.between(0, 3000) * 600);
    w.boolean("online", r.chance(10));
    w.close_item(i);
  }
  w.close();
  w.close();
  w.close();
  w.close();
}

// The stream decides the middle of the record: an item with its source and rolls, a sum of gold,
// or an event with its members. characters must not be empty, or the draw for "by" would divide by
// zero.
void record(Writer& w, std::string_view stream, std::size_t index, std::int64_t seq,
            const std::vector<std::string>& characters, std::size_t party) {
  Random& r = w.random();
  // Each record lies seven seconds after the one before, so at is as distinct as seq.
  const std::int64_t at = kStart + seq * 7;
  w.open_item();
  w.text("id", std::string(stream) + ":" + hex16(r.next()));
  w.integer("seq", seq);
  w.integer("at", at);
  w.text(
      "by",
      characters[static_cast<std::size_t>(r.between(0, static_cast<std::int64_t>(characters.size()) - 1))]);
  w.text("guild", "club-4711");
  w.text("zone", r.pick(kZones));
  if (stream == "loot" || stream == "guild_bank") {
    w.integer("itemId", r.between(1000, 24000));
    w.text("link", r.pick(kItems));
    w.integer("quality", r.between(2, 5));
    w.open("source");
    w.text("kind", r.chance(50) ? "boss" : "trash");
    w.text("name", r.chance(50) ? "Ragnaros" : "Core Hound");
    w.close();
    w.open("roll");
    for (std::size_t i = 1; i <= 3; ++i) w.integer_item(r.between(1, 100), i);
    w.close();
  } else if (stream == "gold") {
    w.integer("amount", r.between(1, 100) * 10000);
    w.text("from", std::string(r.pick(kNames)));
    w.text("kind", r.chance(50) ? "trade" : "mail");
  } else {
    // Integer division gives whole hours, so about 514 records in a row share one bucket.
    w.integer("bucket", at / 3600);
    w.text("target", r.pick(kNames));
    w.integer("duration", r.between(30, 600));
    w.boolean("success", r.chance(60));
    w.open("members");
    for (std::size_t i = 1; i <= 4; ++i) w.text_item(r.pick(kNames), i);
    w.close();
  }
  // With no party the key is left out altogether, and no random values are drawn for it.
  if (party > 0) {
    w.open("party");
    for (std::size_t i = 1; i <= party; ++i) {
      w.open_item();
      w.text("name", r.pick(kNames));
      w.text("class", r.pick(kClasses));
      w.integer("level", 60);
      w.close_item(i);
    }
    w.close();
  }
  w.close_item(index);
}

}  // namespace

std::string generate_saved_variables(std::size_t target_bytes, std::uint64_t seed,
                                     SavedVariablesStats* stats) {
  // Cleared first, so that a reused struct does not carry over the counts of an earlier file.
  if (stats != nullptr) *stats = SavedVariablesStats{};
  Writer w(seed, stats);
  Random& r = w.random();
  // Roughly 500 bytes a record; the rest is a few percent of the file. Each
  // record holds three values of its own (id, seq, at), and the game's Lua
  // loads no file with more than 262,143 distinct values; so beyond 60,000
  // records, records grow instead (a party list of 110 bytes an entry).
  constexpr std::size_t kMostRecords = 60000;
  const std::size_t records_hint = std::min(target_bytes / 500, kMostRecords);
  // For 50 MB, 52,428,800 / 500 is 104,857, above the cap, so the hint is 60,000. That leaves 873
  // bytes a record, and (873 - 500) / 110 gives 3 party entries. The condition also guards the
  // division, since a target under 500 bytes has a hint of 0.
  const std::size_t party = target_bytes / 500 > kMostRecords ? (target_bytes / records_hint - 500) / 110 : 0;

  std::vector<std::string> characters;
  // The keys are drawn before anything is written because the characters, the roster and the
  // records all refer to them.
  for (int i = 0; i < 8; ++i) characters.push_back(guid(r));

  w.open_global("TessaryKeepmarkDB");
  w.integer("schema", 1);
  w.text("addonVersion", "1.4.2");
  w.text("installId", "q3V9xK2mP0aZr7Tb");
  w.integer("createdAt", kStart);
  w.open("sync");
  w.integer("ackSeq", 10);
  w.text("lastPrunedAnchor", "loot:" + hex16(r.next()));
  w.close();
  w.open("streamsMeta");
  w.open("loot");
  w.integer("dropped", 3);
  w.integer("lastDroppedSeq", 2);
  w.close();
  w.close();
  w.open("characters");
  for (const auto& key : characters) character(w, key, records_hint);
  w.close();
  w.open("guilds");
  guild(w, characters, 100 + records_hint / 100);
  w.close();

  // Streams until the file is about as large as asked.
  const std::size_t chat_bytes = target_bytes / 50;
  // Runs on across all the streams, so no two records in the file share a number.
  std::int64_t seq = 0;
  w.open("streams");
  // The 1 makes up for the rounding and lets even a tiny file try for one record per stream:
  // 41,943 / 7 + 1 is 5,992.
  std::size_t per_stream = records_hint / kStreams.size() + 1;
  for (std::string_view stream : kStreams) {
    if (w.size() + chat_bytes >= target_bytes) break;
    w.open(stream);
    // The size is checked before each record, so the streams can run past their share by the last
    // record and the closing braces.
    for (std::size_t i = 1; i <= per_stream && w.size() + chat_bytes < target_bytes; ++i) {
      record(w, stream, i, ++seq, characters, party);
      if (stats != nullptr) ++stats->records;
    }
    w.close();
  }
  w.close();
  // Written after the streams because only now is the last number handed out known.
  w.integer("seq", seq);
  w.integer("lastWriteAt", kStart + seq * 7 + 60);
  w.close_global();

  w.open_global("TessaryKeepmarkChatLog");
  w.open("lines");
  // Chat fills whatever the streams left, which is more than its 2 percent when they ended on
  // their record count. The last line and the closing braces go beyond the target, so the result
  // is slightly larger than asked.
  for (std::size_t i = 1; w.size() < target_bytes; ++i) {
    // The parts repeat on purpose of size: 24 hours, 12 names and 256 endings allow at most 73,728
    // distinct lines, which bounds what the chat adds to the file's constants.
    w.text_item("[" + std::to_string(i % 24) + ":00] " + std::string(r.pick(kNames)) +
                    ": sim request TSM1:" + hex16(r.next() & 0xFF),
                i);
  }
  w.close();
  w.close_global();
  return w.take();
}

}  // namespace tessary::bench

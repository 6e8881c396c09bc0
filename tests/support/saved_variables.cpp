/*
 * Writes the text of Lua saved-variables files for tests, sound or broken on purpose, and counts
 * while writing what a reader should keep, drop or leave out. Generator::run sets the order:
 * owners come first because records name the characters kept there, then the streams, then the
 * envelope's seq, which is known only after the last record, and last a chat log that fills the
 * file up to its target size. Text goes out through LuaOut, which also counts distinct constants
 * when given stats. Values are drawn from one seeded Random, so adding, removing or moving a draw
 * changes the values drawn after it.
 */
#include "support/saved_variables.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unordered_set>
#include <vector>

// The bytes of the sample JSON and their count. They are declared outside the namespaces because
// they are defined elsewhere under these plain names; samples() parses them by size, so no
// terminating zero is needed.
extern const unsigned char tessary_record_samples[];
extern const std::size_t tessary_record_samples_size;

namespace tessary::test {
namespace {

using Json = nlohmann::ordered_json;

// SplitMix64: the same sequence on every platform and standard library.
class Random {
 public:
  // Any seed will do, zero included, since next() adds to the state before mixing it.
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Both ends are included: between(1, 6) takes next() % 6, which is 0 to 5, and adds 1. low must
  // not be above high, and the width must not come to 0, which would divide by zero.
  std::int64_t between(std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(high - low + 1));
  }
  // Draws 1 to 100, so 0 never passes and 100 always does; either way one number is used up.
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
constexpr std::array<int, 6> kItems = {19019, 16921, 18803, 17076, 7909, 13444};
constexpr std::array<std::string_view, 5> kRanks = {"Guild Master", "Officer", "Raider", "Member",
                                                    "Initiate"};

// The samples' own time; every instant within kShiftWindow of it moves with
// the record's time.
constexpr std::int64_t kSampleAt = 1767225600;
// 2,592,000 seconds. Small numbers in a sample, such as levels or counts, lie far outside the
// window and stay as they are.
constexpr std::int64_t kShiftWindow = 30 * 86400;
// Records are 7 s apart from here on; a character's first sight is earlier.
constexpr std::int64_t kFirstAt = 1760000000;
constexpr std::int64_t kFirstSeen = 1700000000;
// atMin and atMax lie this far either side of at: the times of other records,
// so that they add no constants of their own.
constexpr std::int64_t kSpread = 7 * 86;
// Keep this in step with the clubId "4711" that guilds() writes under this key.
constexpr std::string_view kGuildKey = "club-4711";
// One unit in this many is broken on purpose.
constexpr std::size_t kBreakEvery = 150;
// Another guild's record, in the streams that name their guild.
constexpr std::size_t kForeignEvery = 10;
// Each record holds three constants of its own (id, seq, at) and a few moved
// instants; the game's Lua loads no file with more than 262,143 distinct
// values, so beyond this many records the chat log makes up the size.
constexpr std::size_t kMostRecords = 40000;

// Writes Lua in the game's layout, counting constants as lua5.1 would.
class LuaOut {
 public:
  // A null stats turns off the counting of constants; the text is the same either way.
  explicit LuaOut(SavedVariablesStats* stats) : stats_(stats) {}

  // Open to callers, which add raw text between values; constants in text added this way are not
  // counted.
  std::string& text() { return out_; }

  // Writes v from where the text stands: the caller has already indented that line. depth is the
  // depth of that line, so members go one deeper and the closing brace returns to it. A nested
  // null is written as nil.
  void value(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::null:
        out_ += "nil";
        break;
      case Json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        break;
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
        // Integers pass through std::int64_t, so an unsigned value must fit in it.
        number(std::to_string(v.get<std::int64_t>()), static_cast<double>(v.get<std::int64_t>()));
        break;
      case Json::value_t::number_float: {
        char buffer[32];
        // Lua 5.1 prints its numbers with this same format: 412.75 stays 412.75, and digits past
        // the fourteenth are rounded away.
        std::snprintf(buffer, sizeof buffer, "%.14g", v.get<double>());
        number(buffer, v.get<double>());
        break;
      }
      case Json::value_t::string:
        quoted(v.get_ref<const std::string&>());
        break;
      case Json::value_t::array: {
        out_ += "{\n";
        std::size_t index = 0;
        for (const Json& item : v) {
          indent(depth + 1);
          value(item, depth + 1);
          // Raised before use, because Lua arrays count from 1: the first item ends in ", -- [1]".
          item_end(++index);
        }
        indent(depth);
        out_ += '}';
        break;
      }
      case Json::value_t::object:
        out_ += "{\n";
        // The JSON type keeps insertion order, so members come out in the order the generator
        // added them.
        for (const auto& [key, member] : v.items()) {
          indent(depth + 1);
          key_text(key);
          out_ += " = ";
          value(member, depth + 1);
          out_ += ",\n";
        }
        indent(depth);
        out_ += '}';
        break;
      default:
        break;
    }
  }

  void key_text(std::string_view key) {
    out_ += '[';
    // A leading '#' marks a number key, which JSON objects cannot hold: "#2" gives [2], where "2"
    // would give ["2"]. A real string key that starts with '#' can therefore not be written.
    if (!key.empty() && key.front() == '#') {
      out_ += key.substr(1);
    } else {
      quoted(key);
    }
    out_ += ']';
  }

  void indent(int depth) { out_.append(static_cast<std::size_t>(depth), '\t'); }
  // What follows a numbered item.
  void item_end(std::size_t index) { fmt::format_to(std::back_inserter(out_), ", -- [{}]\n", index); }

 private:
  // The game escapes quotes, backslashes, line breaks and other control bytes.
  void quoted(std::string_view text) {
    // emplace reports whether the text is new, so a string used as a key and again as a value
    // counts once.
    if (stats_ != nullptr && strings_.emplace(text).second) ++stats_->constants;
    out_ += '"';
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += c;
      } else if (c == '\n') {
        out_ += "\\n";
      } else if (byte < 0x20 || byte == 0x7F) {
        // Lua reads a backslash and decimal digits as a byte: a tab becomes \9. Bytes from 0x80 up
        // fall through to the last branch unchanged, which keeps UTF-8 text whole.
        out_ += '\\';
        out_ += std::to_string(byte);
      } else {
        out_ += c;
      }
    }
    out_ += '"';
  }
  void number(const std::string& text, double value) {
    // Numbers are compared as doubles because Lua 5.1 has no other number type: 1 as the schema
    // and 1 as an occurrence are one constant.
    if (stats_ != nullptr && numbers_.insert(value).second) ++stats_->constants;
    out_ += text;
  }

  SavedVariablesStats* stats_;
  std::string out_;
  std::unordered_set<std::string> strings_;
  std::unordered_set<double> numbers_;
};

std::string hex16(std::uint64_t value) {
  // Sixteen digits and the terminating zero; the zero padding gives ids one length, so 1 becomes
  // 0000000000000001.
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016" PRIx64, value);
  return buffer;
}

std::string guid(Random& random) {
  char buffer[40];
  // The mask keeps 32 bits, so the last part is exactly eight hex digits.
  std::snprintf(buffer, sizeof buffer, "Player-%d-%08" PRIX64, static_cast<int>(random.between(1000, 6000)),
                static_cast<std::uint64_t>(random.next() & 0xFFFFFFFFull));
  return buffer;
}

std::string item_link(int id) { return fmt::format("item:{}::::::::60:::::", id); }

const Json& samples() {
  // Parsed on first use and kept until the program ends. Template holds pointers into this value,
  // so it must stay a static that is never changed.
  static const Json parsed = Json::parse(std::string_view(
      reinterpret_cast<const char*>(tessary_record_samples), tessary_record_samples_size))["streams"];
  return parsed;
}

// Moves every instant near the samples' time by `shift`, at any depth.
void move_instants(Json& value, std::int64_t shift) {
  // True for signed and unsigned integers alike; floats and strings are left alone.
  if (value.is_number_integer()) {
    const std::int64_t n = value.get<std::int64_t>();
    // An instant keeps its distance from the record's time. For a record at 1760000007 the shift
    // is -7225593, so a sample's 1767225660, a minute after kSampleAt, becomes 1760000067, a
    // minute after the record.
    if (std::llabs(n - kSampleAt) <= kShiftWindow) value = n + shift;
  } else if (value.is_structured()) {
    for (Json& item : value) move_instants(item, shift);
  }
}

// A record of the stream from one of its samples: the sample's header (all
// nine fields, or id, seq, at and by) with this seq, time and writer, every
// instant of the sample moved along with the time, and the guild's key in a
// guild field that names one.
Json record_of(std::string_view stream, const Json& sample, std::int64_t seq, std::int64_t at,
               const std::string& by, std::uint64_t id_bits, std::string_view guild) {
  Json record{{"id", std::string(stream) + ":" + hex16(id_bits)}, {"seq", seq}, {"at", at}};
  if (sample["header"] == "full") {
    record["atMin"] = at - kSpread;
    // At seq 100 the time is 1760000700, and 602 s either side are the times of seq 14 and seq
    // 186.
    record["atMax"] = at + kSpread;
    record["keyHash"] = "9f86d081884c7d65";
    // Integer division is the floor here, as times are positive: 1760000007 / 3600 gives 488888.
    record["bucket"] = at / 3600;
    record["occurrence"] = 1;
  }
  record["by"] = by;
  Json fields = sample["fields"];
  move_instants(fields, at - kSampleAt);
  // Only a string is replaced, so a sample whose guild is of another type keeps it.
  if (fields.contains("guild") && fields["guild"].is_string()) fields["guild"] = guild;
  // The sample's fields go in last: one with the name of a header field would replace that header
  // value.
  record.update(fields);
  return record;
}

// The ways a record is broken on purpose, each left out with its one message.
enum class Break {
  none,
  shape,      // "not an instant in epoch seconds"
  prefix,     // "does not start with its stream's name"
  repeat,     // "repeats an earlier record of its stream"
  not_above,  // "not above the previous record's"
  above,      // "above the envelope's seq"
  taken,      // "used by another record"
  span,       // "needs atMin <= at <= atMax"
  bucket,     // "not floor(at / 3600)"
  writer,     // "not one of this file's characters"
};

// Break::taken is not in the list because stream() places it itself, on a stream's first record.
// The list is indexed by how many times kBreakEvery has been reached: record 150 picks index 1,
// prefix, and record 1200 comes round to index 0, shape.
constexpr std::array<Break, 8> kRecordBreaks = {Break::shape, Break::prefix, Break::repeat, Break::not_above,
                                                Break::above, Break::span,   Break::bucket, Break::writer};

std::string_view message_of(Break kind) {
  // There is no default case, so a compiler that checks switches over enums can point out a new
  // Break without a message. The texts are the keys under which SavedVariablesStats counts.
  switch (kind) {
    case Break::shape:
      return "not an instant in epoch seconds";
    case Break::prefix:
      return "does not start with its stream's name";
    case Break::repeat:
      return "repeats an earlier record of its stream";
    case Break::not_above:
      return "not above the previous record's";
    case Break::above:
      return "above the envelope's seq";
    case Break::taken:
      return "used by another record";
    case Break::span:
      return "needs atMin <= at <= atMax";
    case Break::bucket:
      return "not floor(at / 3600)";
    case Break::writer:
      return "not one of this file's characters";
    case Break::none:
      break;
  }
  return "";
}

class Generator {
 public:
  // stats may be null: the generator then counts into own_stats_, so the rest of the class needs
  // no null check. out_ gets the caller's pointer rather than stats_, and so skips counting
  // constants when nobody asked for them.
  Generator(const SavedVariablesOptions& options, SavedVariablesStats* stats)
      : options_(options),
        random_(options.seed),
        stats_(stats == nullptr ? &own_stats_ : stats),
        out_(stats) {}

  // Good for one call on each Generator: it appends to kept_, and the text is moved out at the
  // end.
  std::string run() {
    *stats_ = SavedVariablesStats{};
    // The GUIDs are drawn before anything is written, since records and sections name characters
    // by them.
    for (int i = 0; i < 8; ++i) kept_.push_back(guid(random_));
    broken_guid_ = guid(random_);
    late_guid_ = guid(random_);
    if (options_.every_record_fails) {
      // No character passes, so no section and no record can name a kept one.
      broken_.insert(broken_.end(), kept_.begin(), kept_.end());
      // With kept_ empty, the writers below fall back to broken_.front(), and each GUID in broken_
      // is written with a record that gives another one.
      kept_.clear();
    }
    const std::size_t target = options_.target_bytes;
    // Roughly 600 bytes a record; the owners grow with the file too.
    const std::size_t bag_items = 30 + target / 200000;
    // For a target of 20,000,000 bytes this gives 1100 members, and the line above 130 bag items.
    const std::size_t members = 100 + target / 20000;

    std::string& out = out_.text();
    out += "TessaryKeepmarkDB = {\n";
    field("schema", 1);
    field("addonVersion", "1.4.2");
    field("installId", "q3V9xK2mP0aZr7Tb");
    field("createdAt", kFirstSeen);
    field("sync", Json{{"ackSeq", 10},
                       {"lastPrunedAnchor", "loot:" + hex16(random_.next())},
                       {"previousInstallIds", Json::array({"Zr7Tbq3V9xK2mP0a"})},
                       {"clientNote", "set aside before the check"}});
    // "Loot" is not a stream name: it goes without a note.
    field("streamsMeta", Json{{"loot", {{"dropped", 3}, {"lastDroppedSeq", 2}}},
                              {"Loot", {{"dropped", 1}, {"lastDroppedSeq", 1}}}});
    field("selftest", Json::object());

    open("characters");
    for (const std::string& key : kept_) character(key, key, bag_items);
    for (const std::string& key : broken_) character(key, guid(random_), bag_items);
    // When every record fails, these two are skipped, and broken_guid_ appears nowhere in the
    // file.
    if (!options_.every_record_fails) {
      character(broken_guid_, guid(random_), bag_items);
      late_character();
    }
    close();

    open("guilds");
    guilds(members);
    close();

    const std::size_t chat_bytes = target / 50;
    const std::size_t used = out.size() + chat_bytes + 4096;
    // The streams get what the owners have not used, less the chat log's fiftieth and 4096 bytes.
    // The comparison keeps the unsigned subtraction from wrapping when a small target is already
    // exceeded; the budget is then 0.
    streams(target > used ? target - used : 0);

    // Must follow streams(): seq_ has by now counted the records written, so it equals the highest
    // sound seq, and a record fails as above the envelope only when broken for that.
    field("seq", seq_);
    field("lastWriteAt", kFirstAt + seq_ * 7 + 60);
    out += "}\n";

    chat_log(target);
    // out is a reference to the member's text, so without the move the whole file would be copied.
    return std::move(out);
  }

 private:
  // ---- Layout ---------------------------------------------------------------------

  void field(std::string_view key, const Json& value) {
    out_.indent(depth_);
    out_.key_text(key);
    out_.text() += " = ";
    out_.value(value, depth_);
    out_.text() += ",\n";
  }
  // Pairs with close(): the key is written at the current depth and what follows goes one deeper.
  // A missing close() would leave the braces unbalanced.
  void open(std::string_view key) {
    out_.indent(depth_);
    out_.key_text(key);
    out_.text() += " = {\n";
    ++depth_;
  }
  void close() {
    --depth_;
    out_.indent(depth_);
    out_.text() += "},\n";
  }

  // Counts only; the caller writes the faulty unit itself. The two must stay together or the
  // expected counts no longer match the text.
  void left_out(std::string_view message) { ++stats_->left_out[std::string(message)]; }

  // ---- Owners ---------------------------------------------------------------------

  bool is_kept(const std::string& key) const {
    return std::find(kept_.begin(), kept_.end(), key) != kept_.end();
  }

  Json captured(std::int64_t at, const std::string& by) {
    return Json{{"capturedAt", at}, {"capturedBy", by}};
  }

  Json item(std::size_t slot) {
    const int id = random_.pick(kItems);
    Json entry{{"id", id}, {"n", random_.chance(70) ? 1 : random_.between(2, 20)}};
    if (random_.chance(60)) entry["q"] = random_.between(1, 4);
    if (random_.chance(30)) entry["bound"] = true;
    entry["link"] = item_link(id);
    entry["slot"] = slot;
    return entry;
  }

  // A character under `key` whose record says `guid`: kept when they agree.
  void character(const std::string& key, const std::string& record_guid, std::size_t bag_items) {
    // The file's check in miniature: a character written under its own GUID counts as kept, one
    // with another GUID in its record as left out.
    const bool kept = key == record_guid;
    open(key);
    field("guid", record_guid);
    field("name", std::string(random_.pick(kNames)));
    field("classFile", std::string(random_.pick(kClasses)));
    field("race", "Night Elf");
    field("faction", "Alliance");
    field("level", 60);
    field("firstSeenAt", kFirstSeen);
    field("lastSeenAt", kFirstAt);
    field("playedHours", 412.75);
    if (kept) {
      ++stats_->characters;
    } else {
      left_out("not the character's key");
    }
    open("snapshots");
    // Counts characters as they are written, kept or not. The faults below are tied to indexes 0
    // and 1, which in an ordinary run are the first two kept characters.
    const std::size_t index = characters_written_++;
    Json identity = captured(kFirstSeen + 3600, key);
    identity.update(
        Json{{"name", "Ayla-Mirage"},
             {"firstName", "Ayla"},
             {"race", "Night Elf"},
             {"classFile", "DRUID"},
             {"faction", "Alliance"},
             {"level", 60},
             {"guild", {{"key", kGuildKey}, {"name", "Tessary"}, {"rankName", "Raider"}, {"rankIndex", 2}}},
             {"locale", "enUS"},
             {"build", "1.15.7"},
             {"interface", 11507}});
    // The second character's identity lacks a required field.
    if (index == 1) identity.erase("firstName");
    section(kept, "identity", identity, index == 1 ? "the required field firstName is missing" : "");

    Json inventory = captured(kFirstSeen + 7200, key);
    inventory["money"] = random_.between(0, 50000000);
    Json bags = Json::array();
    for (int bag = 0; bag < 4; ++bag) {
      Json items = Json::array();
      // Each of the four bags gets bag_items / 4 + 1 items and the same number as its size: 130
      // bag items make 33 a bag.
      for (std::size_t slot = 1; slot <= bag_items / 4 + 1; ++slot) items.push_back(item(slot));
      bags.push_back(Json{{"bag", bag}, {"size", static_cast<int>(bag_items / 4 + 1)}, {"items", items}});
    }
    inventory["bags"] = bags;
    Json equipped = Json::array();
    for (int slot = 1; slot <= 17; ++slot) {
      const int id = random_.pick(kItems);
      equipped.push_back(Json{{"slot", slot}, {"id", id}, {"link", item_link(id)}});
    }
    inventory["equipped"] = equipped;
    section(kept, "inventory", inventory, "");

    Json reputation = captured(kFirstSeen + 7200, key);
    Json factions = Json::array();
    for (int f = 0; f < 12; ++f) {
      factions.push_back(Json{{"factionId", 529 + f},
                              {"name", fmt::format("Faction {}", f)},
                              {"reaction", 5},
                              {"standing", random_.between(0, 42000)}});
    }
    reputation["factions"] = factions;
    section(kept, "reputation", reputation, "");

    // A section the table does not know is kept whole, less its message fields.
    Json layout = captured(kFirstSeen + 7200, key);
    layout.update(
        Json{{"frames", Json::array({"player", "target", "party"})}, {"scale", 0.9}, {"note", "dropped"}});
    section(kept, "ui_layout", layout, "");
    // Chat-like sections go without a note.
    field("chat_history", Json{{"capturedAt", kFirstSeen}, {"lines", Json::array({"hello", "there"})}});
    // The first character's bank names a character the file does not keep.
    if (index == 0 && !options_.every_record_fails) {
      // broken_guid_ is a character in the file, but one under the wrong key, so naming it as the
      // one who captured the bank is what fails.
      Json bank = captured(kFirstSeen + 7200, broken_guid_);
      bank["containers"] =
          Json::array({Json{{"container", -1}, {"size", 28}, {"items", Json::array({item(1)})}}});
      section(kept, "bank", bank, "not one of this file's characters");
    }
    close();
    close();
  }

  // A character whose last sight comes before its first.
  void late_character() {
    open(late_guid_);
    field("guid", late_guid_);
    field("name", "Lunet");
    field("firstSeenAt", kFirstAt);
    field("lastSeenAt", kFirstAt - 1);
    // The key and the GUID agree here, which leaves the order of the two times as the only fault.
    close();
    left_out("earlier than firstSeenAt");
  }

  // Writes a section of an owner; `breach` is the message of the one way it
  // is broken on purpose, if any. Sections of a character left out are never read.
  void section(bool owner_kept, std::string_view key, const Json& value, std::string_view breach) {
    field(key, value);
    // The text is written all the same, but nothing is counted: the character's own entry already
    // stands for it in left_out.
    if (!owner_kept) return;
    const std::string by = value.value("capturedBy", std::string());
    if (!breach.empty()) {
      // A fault made on purpose takes precedence, so a section is counted once, under one message.
      left_out(breach);
    } else if (!is_kept(by)) {
      // Reached by the guild's roster when every record fails: its capturedBy is then
      // broken_.front(), which is not in kept_.
      left_out("not one of this file's characters");
    } else {
      ++stats_->sections;
    }
  }

  void guilds(std::size_t members) {
    open(std::string(kGuildKey));
    field("name", "Tessary");
    field("clubId", "4711");
    field("realm", "Mirage Raceway");
    ++stats_->guilds;
    open("snapshots");
    // The roster needs some writer even when no character is kept; section() then counts it as
    // left out.
    const std::string by = kept_.empty() ? broken_.front() : kept_.front();
    Json roster = captured(kFirstSeen + 600, by);
    roster.update(Json{{"guildName", "Tessary"},
                       {"ranks", Json::array()},
                       {"infoTextRead", true},
                       {"officerNotes", false},
                       {"memberCount", members}});
    for (int rank = 0; rank < 5; ++rank) {
      roster["ranks"].push_back(
          Json{{"index", rank}, {"name", std::string(kRanks[static_cast<std::size_t>(rank)])}});
    }
    Json list = Json::array();
    for (std::size_t i = 1; i <= members; ++i) {
      Json member{{"name", std::string(random_.pick(kNames)) + std::to_string(i)},
                  {"rankIndex", random_.between(0, 4)},
                  {"level", random_.chance(80) ? 60 : random_.between(10, 59)},
                  {"classFile", std::string(random_.pick(kClasses))},
                  {"zone", std::string(random_.pick(kZones))}};
      if (random_.chance(40)) member["note"] = "alt of " + std::string(random_.pick(kNames));
      member["online"] = random_.chance(10);
      list.push_back(std::move(member));
    }
    roster["members"] = std::move(list);
    // The guild itself is counted as kept, so its roster is judged in both modes.
    section(true, "roster", roster, "");
    close();
    close();

    // Another guild's table goes without a note.
    open("club-77");
    field("name", "Ironforge Traders");
    field("clubId", "77");
    close();
    // The guild's name gives the key "tessary", not "Tessary".
    open("Tessary");
    field("name", "Tessary");
    close();
    left_out("not the key the guild's club id or name gives it");
  }

  // ---- Streams --------------------------------------------------------------------

  struct Template {
    bool full_header;
    // Points into the static samples(). It is null for a stream the samples do not have, where
    // unknown_record() is used instead.
    const Json* sample;
  };

  std::vector<Template> templates_of(const std::string& name) {
    std::vector<Template> list;
    // Reading a key that is missing from a const object is undefined in this JSON library, so the
    // name must be one the samples have; stream() asks contains() first.
    for (const Json& sample : samples()[name]) list.push_back(Template{sample["header"] == "full", &sample});
    return list;
  }

  // The record of a template with its header, its time and its writer.
  Json record(const std::string& stream, const Template& t, std::int64_t seq, const std::string& by,
              const std::string& guild) {
    // seq also sets the time: seq 1 is at 1760000007, and each later record 7 s after the one
    // before.
    return record_of(stream, *t.sample, seq, kFirstAt + seq * 7, by, random_.next(), guild);
  }

  std::size_t estimated_size(const std::string& name) {
    std::size_t total = 0;
    const std::vector<Template> list = templates_of(name);
    for (const Template& t : list) {
      LuaOut probe(nullptr);
      // Writes one record of each sample at depth 3, the depth records have inside "streams" and
      // their own stream, with a writer as long as a real GUID. record() draws an id, so even
      // estimating advances the random sequence.
      probe.value(record(name, t, 1, "Player-1000-00000000", std::string(kGuildKey)), 3);
      // Sixteen bytes more stand for the record's own indent and its ", -- [n]" ending, which the
      // probe does not write.
      total += probe.text().size() + 16;
    }
    // The mean over the samples, since stream() cycles through them; a stream with an empty sample
    // list would divide by zero.
    return total / list.size();
  }

  void streams(std::size_t budget) {
    std::vector<std::string> names;
    for (const auto& [name, list] : samples().items()) names.push_back(name);
    std::size_t per_round = 0;
    // The size of one record from each sampled stream, so the division below tells how many such
    // rounds fit the budget.
    for (const std::string& name : names) per_round += estimated_size(name);
    // At least two records a stream, even on a budget of 0, so that a small file still shows each
    // sampled stream.
    std::size_t per_stream = std::max<std::size_t>(2, budget / per_round);
    // The cap is shared out evenly: with 20 sampled streams it would be 2000 each. The division
    // must come before the extra names are added, or they would lower everyone's share.
    per_stream = std::min(per_stream, kMostRecords / names.size());

    // Three more: a stream the table does not know, a chat-like one, and one
    // whose records are not numbered 1..n; all read in the byte order of names.
    names.push_back("custom_marks");
    names.push_back("whispers");
    names.push_back("relay_queue");
    // Strings compare by bytes, so streams are written in the order they are read, and the seq
    // that Break::taken reuses belongs to a stream that came earlier.
    std::sort(names.begin(), names.end());

    open("streams");
    std::size_t stream_index = 0;
    for (const std::string& name : names) {
      if (name == "whispers") {
        field(name, Json::array({Json{{"id", "whispers:" + hex16(1)}, {"text", "psst"}}}));
        continue;
      }
      if (name == "relay_queue") {
        // The table's only key is 2, so its keys are not 1..n, and the whole stream counts as one
        // unit left out.
        field(name, Json{{"#2", Json{{"id", "relay_queue:" + hex16(2)}}}});
        left_out("not an array: its keys are not 1..n");
        continue;
      }
      ++stats_->streams;
      open(name);
      // The fourth stream to get here, the eleventh and so on start with a seq already used. The
      // two streams handled above do not move the index.
      stream(name, per_stream, stream_index++ % 7 == 3);
      close();
    }
    close();
  }

  void stream(const std::string& name, std::size_t count, bool starts_taken) {
    const bool known = samples().contains(name);
    const std::vector<Template> list = known ? templates_of(name) : std::vector<Template>{};
    // The first sample answers for the whole stream, so a stream's samples must agree on whether
    // they name a guild; otherwise the count of dropped records would be off.
    const bool names_guild = known && list.front().sample->at("fields").value("guild", Json()).is_string();
    std::optional<std::string> last_id;
    std::int64_t last_seq = 0;
    for (std::size_t i = 1; i <= count; ++i) {
      ++stats_->records;
      Break kind = Break::none;
      if (!options_.every_record_fails) {
        // The first record has no predecessor in its stream, so a reused seq cannot fail as "not
        // above the previous record's" instead. first_seq_ is 0 until a record has passed.
        if (i == 1 && starts_taken && first_seq_ != 0) {
          kind = Break::taken;
        } else if (++unit_count_ % kBreakEvery == 0) {
          // The break is only planned here and waits in pending_ for a record that can carry it,
          // in a later stream if need be. One still waiting when the next falls due is replaced by
          // it.
          pending_ = kRecordBreaks[(unit_count_ / kBreakEvery) % kRecordBreaks.size()];
        }
      }
      // i starts at 1, so three samples are used in the order 1, 2, 0, 1. The reference holds a
      // copy that lives to the end of the loop body, not an element of the list.
      const Template& t = known ? list[i % list.size()] : Template{false, nullptr};
      if (kind == Break::none && pending_ != Break::none) {
        // Repeating an id or failing to rise needs an earlier record of this stream that passed,
        // which is what last_id stands for.
        const bool needs_previous = pending_ == Break::repeat || pending_ == Break::not_above;
        // Only the full header has atMin, atMax and bucket, so these two wait for a sample that
        // has it.
        const bool needs_header = pending_ == Break::span || pending_ == Break::bucket;
        if ((!needs_previous || last_id) && (!needs_header || t.full_header)) {
          kind = pending_;
          pending_ = Break::none;
        }
      }
      // The counter is last in the condition so that it moves only for unbroken records of guild
      // streams: every tenth of those is foreign.
      const bool foreign = names_guild && kind == Break::none && ++guild_records_ % kForeignEvery == 0;

      // The record's time follows the file's count even where its seq is broken.
      const std::int64_t time = ++seq_;
      std::int64_t seq = time;
      if (kind == Break::taken) seq = first_seq_;
      // Equal to the previous seq is enough to fail, since each must be above the last.
      if (kind == Break::not_above) seq = last_seq;
      // Below 2^53, so a Lua number holds it exactly, and far above the seq the envelope ends up
      // with.
      if (kind == Break::above) seq = 9000000000000000;
      const std::string& by =
          kind == Break::writer || kept_.empty() ? writer_left_out() : kept_[i % kept_.size()];
      // Built from the sound time; the faults are laid over the finished record below, so its
      // derived fields still follow from that time.
      Json unit = known ? record(name, t, time, by, foreign ? "club-999" : std::string(kGuildKey))
                        : unknown_record(name, time, by);
      unit["seq"] = seq;
      if (kind == Break::shape) unit["at"] = 999;
      if (kind == Break::prefix) unit["id"] = "other:" + hex16(random_.next());
      if (kind == Break::repeat) unit["id"] = *last_id;
      // Seven seconds above at, which puts the start of the span after the time it should contain.
      if (kind == Break::span) unit["atMin"] = unit["at"].get<std::int64_t>() + 7;
      if (kind == Break::bucket) unit["bucket"] = unit["bucket"].get<std::int64_t>() + 1;

      out_.indent(depth_);
      out_.value(unit, depth_);
      out_.item_end(i);

      // Failed records leave last_id and last_seq alone, so the next planned repeat or not_above
      // refers to a record that passed.
      const bool fails = options_.every_record_fails || kind != Break::none;
      if (fails) {
        left_out(options_.every_record_fails ? "not one of this file's characters" : message_of(kind));
        continue;
      }
      if (first_seq_ == 0) first_seq_ = seq;
      last_id = unit["id"].get<std::string>();
      last_seq = seq;
      // A foreign record passes the checks, so it updates the values above like any other, but it
      // counts as dropped and adds no message.
      if (foreign) {
        ++stats_->dropped_records;
      } else {
        ++stats_->kept_records;
      }
    }
  }

  // Gives a GUID that the file does contain, but whose character is itself left out.
  const std::string& writer_left_out() const {
    return options_.every_record_fails ? broken_.front() : broken_guid_;
  }

  // A record of a stream the table does not know: the four header fields and
  // fields of its own, a message field among them.
  Json unknown_record(const std::string& name, std::int64_t seq, const std::string& by) {
    const std::int64_t at = kFirstAt + seq * 7;
    return Json{{"id", name + ":" + hex16(random_.next())},
                {"seq", seq},
                {"at", at},
                {"by", by},
                {"label", std::string(random_.pick(kZones))},
                {"weight", 2.5},
                {"marks", Json::array({1, 2, 3})},
                {"note", "never uploaded"}};
  }

  void chat_log(std::size_t target) {
    std::string& out = out_.text();
    out += "TessaryKeepmarkChatLog = {\n";
    depth_ = 1;
    open("lines");
    // Checked before each line, so the text ends at or just past the target. If the tables already
    // exceed it, the list of lines stays empty.
    for (std::size_t i = 1; out.size() < target; ++i) {
      out_.indent(depth_);
      // Only 24 hours, 12 names and 256 ids can occur, so however long the log grows it adds at
      // most 73,728 distinct strings to the constants.
      out_.value(Json(fmt::format("[{}:00] {}: sim request TSM1:{}", i % 24, random_.pick(kNames),
                                  hex16(random_.next() & 0xFF))),
                 depth_);
      out_.item_end(i);
    }
    close();
    out += "}\n";
  }

  const SavedVariablesOptions options_;
  Random random_;
  SavedVariablesStats own_stats_;
  SavedVariablesStats* stats_;
  LuaOut out_;
  // Starts at 1 because run() writes the outermost table's opening line itself.
  int depth_ = 1;
  std::vector<std::string> kept_;
  std::vector<std::string> broken_;
  std::string broken_guid_;
  std::string late_guid_;
  std::size_t characters_written_ = 0;
  std::int64_t seq_ = 0;
  // The first seq that passed, and the one Break::taken reuses; 0 means none yet, as real ones
  // start at 1.
  std::int64_t first_seq_ = 0;
  std::size_t unit_count_ = 0;
  std::size_t guild_records_ = 0;
  // A planned break that has not found a fitting record yet. It carries over from one stream to
  // the next.
  Break pending_ = Break::none;
};

}  // namespace

// 0 for a name the samples do not have, which sample_record relies on to avoid a missing key and a
// modulo by zero.
std::size_t sample_count(std::string_view stream) {
  const auto found = samples().find(std::string(stream));
  return found == samples().end() ? 0 : found->size();
}

nlohmann::ordered_json sample_record(std::string_view stream, std::size_t index, std::int64_t seq,
                                     std::int64_t at, const std::string& by, std::uint64_t id_bits,
                                     std::string_view guild) {
  const std::size_t count = sample_count(stream);
  // An unknown stream, or one with no samples, gives JSON null rather than a record.
  if (count == 0) return nullptr;
  // The index wraps, so a caller can count on past the last sample: index 5 of three samples is
  // sample 2.
  return record_of(stream, samples()[std::string(stream)][index % count], seq, at, by, id_bits, guild);
}

// Adds up the units over all messages, not the number of different messages.
std::size_t SavedVariablesStats::left_out_count() const {
  std::size_t total = 0;
  for (const auto& [message, count] : left_out) total += count;
  return total;
}

// stats may be null; otherwise what it held is cleared before counting starts.
std::string generate_saved_variables(const SavedVariablesOptions& options, SavedVariablesStats* stats) {
  return Generator(options, stats).run();
}

std::string generate_saved_variables(std::size_t target_bytes, std::uint64_t seed,
                                     SavedVariablesStats* stats) {
  // Options other than the size and the seed keep their defaults.
  SavedVariablesOptions options;
  options.target_bytes = target_bytes;
  options.seed = seed;
  return generate_saved_variables(options, stats);
}

std::string generate_empty_tables(std::size_t count) {
  constexpr std::string_view kHead = "TessaryKeepmarkDB = {", kItem = "{},", kTail = "}\n";
  std::string out;
  // The size is known exactly, 21 + 3 * count + 2 bytes, so the text is allocated once: 1000
  // tables take 3023 bytes.
  out.reserve(kHead.size() + count * kItem.size() + kTail.size());
  out += kHead;
  for (std::size_t i = 0; i < count; ++i) out += kItem;
  out += kTail;
  return out;
}

// Appends from where out stands, without indenting the first line; depth applies to the lines
// inside a table and to its closing brace.
void append_lua(std::string& out, const nlohmann::ordered_json& value, int depth) {
  LuaOut lua(nullptr);
  lua.value(value, depth);
  out += lua.text();
}

std::string lua_globals(const nlohmann::ordered_json& globals) {
  std::string out;
  for (const auto& [name, value] : globals.items()) {
    // The name goes out bare, unquoted and unescaped, so it must be a valid Lua identifier.
    out += name;
    out += " = ";
    append_lua(out, value);
    out += '\n';
  }
  return out;
}

}  // namespace tessary::test

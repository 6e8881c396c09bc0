#pragma once
// Deterministic SavedVariables files shaped like the addon's, written in the
// game's layout: the envelope; characters with their sections; the guild with
// its roster; records of all 47 streams, made from realistic samples of each;
// and the chat log. A known few units are broken on purpose, one way each, so
// that a read of the file must leave exactly those out; the stats say how many
// of each it must keep, drop and leave out.
//
// Also the Lua text of a JSON value in the same layout, for fixtures.
//
// The tests and the benchmarks share it as the library tessary_saved_generator.

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tessary::test {

struct SavedVariablesStats {
  // Records written under "streams", of every stream.
  std::size_t records = 0;
  // Distinct strings and numbers, as lua5.1 counts constants for the one
  // function that a file compiles to (it refuses more than 262,143).
  std::size_t constants = 0;

  // What a read of the file must answer.
  std::size_t characters = 0;                   // characters kept
  std::size_t guilds = 0;                       // guilds kept
  std::size_t sections = 0;                     // sections kept, of every owner
  std::size_t streams = 0;                      // streams read (each kept, possibly empty)
  std::size_t kept_records = 0;                 // records kept, of every stream
  std::size_t dropped_records = 0;              // another guild's records, dropped without a note
  std::map<std::string, std::size_t> left_out;  // units left out, by message

  std::size_t left_out_count() const;
};

struct SavedVariablesOptions {
  std::size_t target_bytes = 1 << 20;
  std::uint64_t seed = 1;
  // Every character is broken, so that no section and no record can be kept:
  // each is left out at its last test, after its whole check.
  bool every_record_fails = false;
};

// About target_bytes of file; the same bytes for the same options.
std::string generate_saved_variables(const SavedVariablesOptions& options,
                                     SavedVariablesStats* stats = nullptr);
std::string generate_saved_variables(std::size_t target_bytes, std::uint64_t seed,
                                     SavedVariablesStats* stats = nullptr);

// The addon's global holding `count` empty tables (`{},` each): the file that
// costs a reader most per byte, since each table takes far more memory than its
// three bytes. Seven million make about 21 MB.
inline constexpr std::size_t kEmptyTablesCount = 7'000'000;
std::string generate_empty_tables(std::size_t count = kEmptyTablesCount);

// How many realistic samples the stream has (0 for a name the addon does not write).
std::size_t sample_count(std::string_view stream);
// A valid record of the stream made from its index-th sample (counted modulo
// their number): the sample's header with this seq, time and writer, the id
// "<stream>:" and the 16 hex digits of id_bits, every instant of the sample
// moved along with the time, and `guild` in a guild field that names one.
// Null for a stream without samples.
nlohmann::ordered_json sample_record(std::string_view stream, std::size_t index, std::int64_t seq,
                                     std::int64_t at, const std::string& by, std::uint64_t id_bits,
                                     std::string_view guild = "club-4711");

// The Lua literal of a JSON value as the game writes it, for a value nested
// `depth` tables deep: objects as ["key"] = value fields, arrays as numbered
// items. An object key that begins with "#" is written as the Lua key after it
// ("#1" gives [1], "#true" gives [true]), for tables JSON cannot spell.
void append_lua(std::string& out, const nlohmann::ordered_json& value, int depth = 0);
// "Name = value" for each global, in order.
std::string lua_globals(const nlohmann::ordered_json& globals);

}  // namespace tessary::test

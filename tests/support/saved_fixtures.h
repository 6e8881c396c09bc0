#pragma once
// Small saved-data files for the tests of the full read: one for each way a
// file is refused, the file without a schema, characters and guilds kept and
// left out, the streams' silent drops, and one for each test a stream record
// can fail, each with what reading it must answer. They are written by the
// generator's Lua writer from JSON; the same files lie in tests/data/saved/
// (see SavedFixturesTest), where the fuzzer and the read_saved tool find them.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/saved/saved.h"

namespace tessary::sync::saved {

using FixtureJson = nlohmann::ordered_json;

// The characters the fixtures use.
inline constexpr std::string_view kAyla = "Player-4395-0ABC1234";
inline constexpr std::string_view kBrannoc = "Player-4395-0DEF5678";
// The envelope's seq in every fixture.
inline constexpr std::int64_t kFixtureSeq = 100;

// A character record under its own GUID, first seen before it was last seen.
FixtureJson character_record(std::string_view guid, std::string_view name);
// A sound TessaryKeepmarkDB: the envelope, Ayla as its one character, no
// guild and no stream.
FixtureJson saved_db();
// "TessaryKeepmarkDB = " and the table.
std::string saved_file(const FixtureJson& db);
// A valid record of the stream from the realistic samples, written by `by`
// (Ayla unless said), at a time that follows seq; its id's digits are seq's.
FixtureJson stream_record(std::string_view stream, std::int64_t seq, std::string_view by = kAyla);

struct SavedFixture {
  std::string name;  // the file name, without ".lua"
  std::string bytes;
  // What the read answers: the refusal, or the units it left out (in order)
  // and those it kept (as kept_units names them).
  std::optional<SavedRefusal> refusal;
  std::vector<Breach> left_out;
  std::vector<std::string> kept;
};

const std::vector<SavedFixture>& saved_fixtures();

// Every unit the read kept, as a JSON Pointer: each character and guild, each
// of their sections, each stream read, and each record under its stream's
// pointer by its id; owners first, in key order.
std::vector<std::string> kept_units(const SavedData& data);

}  // namespace tessary::sync::saved

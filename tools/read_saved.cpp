// Reads one SavedVariables file of the addon exactly as the sync side does and
// prints the read as JSON on standard output: what was kept, each unit left out
// with its pointer and message, or why the whole file was refused. For support
// and for the benchmarks; it is not part of the installed program.
//
//   read_saved FILE            the whole read
//   read_saved --counts FILE   only how many of each were kept and left out
//
// Exit status: 0 for a file read, 1 for a refused file, 2 when the file cannot
// be opened or the arguments are wrong.

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/disk.h"
#include "sync/saved/saved.h"

namespace {

using Json = nlohmann::ordered_json;
using tessary::sync::saved::SavedData;
using tessary::sync::saved::SavedOwners;
using tessary::sync::saved::SavedRefusal;
using tessary::sync::shape::ShapeValue;
namespace refusal = tessary::sync::saved::refusal;

// Recurses through lists and objects, so the depth of the value is the depth of the calls. Each
// case dereferences only the accessor that matches kind(), which is what makes the unchecked
// dereferences valid; a new kind needs its own case here, or it would be taken for an object
// below.
Json json_of(const ShapeValue& value) {
  switch (value.kind()) {
    case ShapeValue::Kind::text:
      return *value.if_text();
    case ShapeValue::Kind::integer:
      return *value.if_integer();
    case ShapeValue::Kind::number:
      return *value.if_number();
    case ShapeValue::Kind::boolean:
      return *value.if_boolean();
    case ShapeValue::Kind::list: {
      Json list = Json::array();
      for (const ShapeValue& item : *value.if_list()) list.push_back(json_of(item));
      return list;
    }
    case ShapeValue::Kind::object:
      break;
  }
  Json object = Json::object();
  // Members keep the order they are visited in, because Json here is the ordered kind. A key met
  // twice would keep its first place and take the later value.
  for (const auto& member : *value.if_object()) object[member.key] = json_of(member.value);
  return object;
}

// Serves characters and guilds alike, since both are SavedOwners. An owner without sections still
// gets an empty "sections" object, so readers of the output find the key on each owner.
Json owners_json(const SavedOwners& owners) {
  Json out = Json::object();
  for (const auto& [key, owner] : owners) {
    Json sections = Json::object();
    for (const auto& [name, section] : owner.sections) {
      sections[name] = Json{{"capturedBy", section.captured_by},
                            {"capturedAt", section.captured_at},
                            {"fields", json_of(section.fields)}};
    }
    out[key] = Json{{"record", json_of(owner.record)}, {"sections", std::move(sections)}};
  }
  return out;
}

Json left_out_json(const SavedData& data) {
  Json list = Json::array();
  // One entry per breach, in the order they were recorded and with repeats kept; nothing left out
  // gives an empty array, not a missing key.
  for (const auto& breach : data.left_out)
    list.push_back(Json{{"pointer", breach.pointer}, {"message", breach.message}});
  return list;
}

Json data_json(const SavedData& data) {
  Json out{{"installId", data.install_id}, {"addonVersion", data.addon_version}, {"schema", data.schema},
           {"createdAt", data.created_at}, {"lastWriteAt", data.last_write_at},  {"seq", data.seq},
           {"ackSeq", data.ack_seq}};
  // The two optional values are omitted when absent rather than written as null.
  if (data.last_pruned_anchor) out["lastPrunedAnchor"] = *data.last_pruned_anchor;
  if (data.previous_install_ids) out["previousInstallIds"] = *data.previous_install_ids;
  out["loadFailureSuspected"] = data.load_failure_suspected;
  Json meta = Json::object();
  for (const auto& [name, entry] : data.streams_meta) {
    meta[name] = Json{{"dropped", entry.dropped}, {"lastDroppedSeq", entry.last_dropped_seq}};
  }
  out["streamsMeta"] = std::move(meta);
  out["characters"] = owners_json(data.characters);
  out["guilds"] = owners_json(data.guilds);
  Json streams = Json::object();
  for (const auto& [name, records] : data.streams) {
    Json list = Json::array();
    // A record carries its content as JSON text. Parsing it nests it as a value instead of a
    // quoted string; parse throws on malformed text, so this relies on the record holding valid
    // JSON.
    for (const auto& record : records) list.push_back(Json::parse(record.json.view()));
    streams[name] = std::move(list);
  }
  out["streams"] = std::move(streams);
  out["leftOut"] = left_out_json(data);
  return out;
}

Json counts_json(const SavedData& data) {
  std::size_t sections = 0;
  // Sums over both maps: two characters with 3 and 1 sections and one guild with 2 give 6.
  for (const auto* owners : {&data.characters, &data.guilds}) {
    for (const auto& [key, owner] : *owners) sections += owner.sections.size();
  }
  std::size_t records = 0;
  for (const auto& [name, list] : data.streams) records += list.size();
  Json by_message = Json::object();
  for (const auto& breach : data.left_out) {
    // Looking up a message for the first time inserts a null, which the next line turns into 1;
    // later breaches add to it. Messages A, B, A end as A: 2 and B: 1, so these counts add up to
    // "leftOut".
    Json& count = by_message[breach.message];
    count = count.is_null() ? 1 : count.get<std::size_t>() + 1;
  }
  return Json{{"characters", data.characters.size()},
              {"guilds", data.guilds.size()},
              {"sections", sections},
              {"streams", data.streams.size()},
              {"records", records},
              {"leftOut", data.left_out.size()},
              {"leftOutByMessage", std::move(by_message)}};
}

Json refusal_json(const SavedRefusal& why) {
  return std::visit(
      [](const auto& r) -> Json {
        using R = std::decay_t<decltype(r)>;
        // R is decayed because r arrives as a const reference, which would match none of these
        // types.
        if constexpr (std::is_same_v<R, refusal::Unreadable>) {
          return Json{{"refused", "unreadable"},
                      {"message", r.error.message},
                      {"line", r.error.line},
                      {"column", r.error.column}};
        } else if constexpr (std::is_same_v<R, refusal::NotSaved>) {
          return Json{{"refused", "notSaved"}};
        } else if constexpr (std::is_same_v<R, refusal::ChatHistory>) {
          return Json{{"refused", "chatHistory"}};
        } else if constexpr (std::is_same_v<R, refusal::NotTable>) {
          return Json{{"refused", "notTable"}};
        } else if constexpr (std::is_same_v<R, refusal::Schema>) {
          return Json{{"refused", "schema"}};
        } else if constexpr (std::is_same_v<R, refusal::TooLarge>) {
          return Json{{"refused", "tooLarge"}};
        } else {
          // Takes whichever alternative is not named above, and compiles only if that has a breach
          // with a pointer and a message. A new refusal needs its own branch, or it is reported as
          // "envelope".
          return Json{{"refused", "envelope"}, {"pointer", r.breach.pointer}, {"message", r.breach.message}};
        }
      },
      why);
}

void print(const Json& json) {
  // Strings may hold bytes that are not valid UTF-8, on which dump throws by default; replace
  // writes the replacement character instead.
  const std::string text = json.dump(1, ' ', false, Json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // The count is tested first, so argv[1] is read only when it exists. A lone "--counts" is taken
  // as the file's name.
  const bool counts = argc == 3 && std::strcmp(argv[1], "--counts") == 0;
  if (argc != 2 && !counts) {
    std::fprintf(stderr, "usage: %s [--counts] FILE\n", argv[0]);
    return 2;
  }
  const char* path = argv[argc - 1];
  tessary::platform::disk::SystemDisk disk;
  auto bytes = disk.read(path);
  if (!bytes) {
    std::fprintf(stderr, "%s: %s\n", path, bytes.error().message.c_str());
    return 2;
  }
  // Only a view into bytes, so it must not be used once they are emptied below.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Read as the program reads: spending the bytes, which go before the output is made.
  auto read = tessary::sync::saved::read_spending(text);
  *bytes = {};
  if (!read) {
    // A refusal is also printed as JSON on standard output, so callers tell it from a read by the
    // exit status or the "refused" key.
    print(refusal_json(read.error()));
    return 1;
  }
  print(counts ? counts_json(*read) : data_json(*read));
  return 0;
}

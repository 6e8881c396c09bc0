/*
 * Turns an install journal into JSON text and back, so that recovery after a crash gets exactly
 * the paths and copy identities the install noted. journal_text writes every field, and
 * read_journal demands each of them back, refusing the whole journal when one is missing or of the
 * wrong type. Only the shape is judged here: whether the named paths may be touched is decided by
 * journal_is_ours in install.cpp. The field names are the one link between the two functions, so a
 * change to one needs the same change in the other.
 */
#include "addon/journal.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace tessary::addon::install {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Paths are bytes and JSON holds text: "%" and every byte outside printable
// ASCII are written as "%XX", so any path survives the round trip exactly.
std::string escape_path(const fs::path& path) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path.native()) {
    // Where char is signed, a byte such as 0xC3 would be negative and index outside kDigits; as
    // unsigned it splits into 12 and 3 and is written "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || byte == '%') {
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

// Accepts after a "%" only what escape_path writes there: two digits, with A to F as capitals.
// "%C3" gives 12 * 16 + 3 = 195, while "%c3" or a "%" cut short by the end of the text fails.
std::optional<fs::path> unescape_path(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = digit(text[i + 1]);
    const int low = digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return fs::path(out);
}

Json identity_json(const std::optional<CopyIdentity>& copy) {
  // The null says that no copy stood there; copy_at tells it apart from a missing field, which is
  // refused.
  if (!copy) return nullptr;
  return Json{{"device", copy->device}, {"inode", copy->inode}};
}

}  // namespace

fs::path journal_file(const fs::path& previous) { return previous / "journal.json"; }

std::string journal_text(const Journal& journal) {
  Json folders = Json::array();
  for (const JournalFolder& folder : journal.folders) {
    folders.push_back({{"name", folder.name},
                       {"target", escape_path(folder.target)},
                       {"old", identity_json(folder.old_copy)},
                       {"new", identity_json(folder.new_copy)}});
  }
  const Json document = {{"gameFolder", escape_path(journal.game_folder)},
                         {"tag", journal.tag},
                         {"work", escape_path(journal.work)},
                         {"workDevice", journal.work_device},
                         {"folders", std::move(folders)},
                         {"done", journal.done}};
  // dump throws on a string that is not valid UTF-8; the escaped paths are plain ASCII and cannot
  // cause that.
  return document.dump(2) + "\n";
}

Result<Journal, std::string> read_journal(std::string_view text) {
  const Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  auto unreadable = [](std::string_view what) { return fail(fmt::format("the install journal {}", what)); };
  if (document.is_discarded() || !document.is_object()) return unreadable("is not a JSON object");

  auto text_at = [](const Json& object, const char* key) -> const std::string* {
    auto found = object.find(key);
    // The pointer leads into the parsed document, so the tag and the names are copied out before
    // that goes.
    return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
  };
  auto number_at = [](const Json& object, const char* key) -> std::optional<std::uint64_t> {
    auto found = object.find(key);
    // The parser marks whole numbers from 0 up as unsigned, so -1, 1.5 and "7" are refused, not
    // converted.
    if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
    return found->get<std::uint64_t>();
  };
  auto path_at = [&](const Json& object, const char* key) -> std::optional<fs::path> {
    const std::string* value = text_at(object, key);
    return value ? unescape_path(*value) : std::nullopt;
  };
  // A copy's identity: {"device", "inode"} or null; false when neither.
  auto copy_at = [&](const Json& object, const char* key, std::optional<CopyIdentity>& copy) {
    auto found = object.find(key);
    if (found == object.end()) return false;
    if (found->is_null()) return true;
    if (!found->is_object()) return false;
    auto device = number_at(*found, "device");
    auto inode = number_at(*found, "inode");
    if (!device || !inode) return false;
    copy = CopyIdentity{*device, *inode};
    return true;
  };

  Journal journal;
  auto game_folder = path_at(document, "gameFolder");
  auto work = path_at(document, "work");
  const std::string* tag = text_at(document, "tag");
  auto work_device = number_at(document, "workDevice");
  auto done = document.find("done");
  auto folders = document.find("folders");
  // A path with a broken escape is none by now, so it too is reported as a lacking field.
  if (!game_folder || !work || !tag || !work_device || done == document.end() || !done->is_boolean() ||
      folders == document.end() || !folders->is_array()) {
    return unreadable("lacks a field");
  }
  journal.game_folder = std::move(*game_folder);
  journal.work = std::move(*work);
  journal.tag = *tag;
  journal.work_device = *work_device;
  journal.done = done->get<bool>();
  for (const Json& entry : *folders) {
    if (!entry.is_object()) return unreadable("lists a folder that is not an object");
    JournalFolder folder;
    const std::string* name = text_at(entry, "name");
    auto target = path_at(entry, "target");
    // One bad entry fails the whole journal. With a shortened list, recovery would skip a folder
    // and then delete the work folder that may hold its old copy.
    if (!name || !target || !copy_at(entry, "old", folder.old_copy) ||
        !copy_at(entry, "new", folder.new_copy)) {
      return unreadable("lists a folder that lacks a field");
    }
    folder.name = *name;
    folder.target = std::move(*target);
    journal.folders.push_back(std::move(folder));
  }
  return journal;
}

}  // namespace tessary::addon::install

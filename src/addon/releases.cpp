/*
 * Turns the JSON text into an Index in one streaming pass, without building a document tree.
 * read_index hands the JSON library a Reader, whose value callbacks go through arrive; the
 * innermost open container, on top of frames_, decides what a value means there. Closing a record
 * checks that it is complete and moves release_ into index_. The first failed callback ends the
 * parse with its text in error_, and the index is taken out only after a parse that succeeded.
 */
#include "addon/releases.h"

#include <fmt/format.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "core/json_cursor.h"
#include "core/json_place.h"

namespace tessary::addon {

namespace {

using Json = nlohmann::json;

// Deeper than any list the publisher writes; a value nested beyond it is
// refused instead of being walked.
constexpr std::size_t kDepthLimit = 64;

// The kind of container that is open. The Object and Array pairs are the two spellings of one
// record, and Skipped covers everything below an unknown key, at whatever depth.
enum class Frame { IndexObject, IndexArray, Releases, ReleaseObject, ReleaseArray, Skipped };

// What the next value in an object stands for.
enum class Slot { Releases, Tag, Prerelease, Unknown };

// The JSON type of an arriving value, kept apart from its content, which the callbacks leave in
// text_value_ or flag_.
enum class Kind { Null, Boolean, Number, String, Object, Array };

class Reader final : public nlohmann::json_sax<Json> {
 public:
  // Both the text and the pointer behind reached must outlive the reader, since stop measures one
  // against the other.
  Reader(std::string_view text, const char** reached) : text_(text), reached_(reached) {}

  bool null() override { return arrive(Kind::Null, "null"); }
  // The value is stored before arrive runs, because field copies it from flag_ during that call.
  bool boolean(bool value) override {
    flag_ = value;
    return arrive(Kind::Boolean, fmt::format("boolean `{}`", value));
  }
  bool number_integer(number_integer_t value) override {
    return arrive(Kind::Number, fmt::format("integer `{}`", value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return arrive(Kind::Number, fmt::format("integer `{}`", value));
  }
  // The number is quoted as the document spells it, so an error shows 1.50 and not a reformatted
  // 1.5.
  bool number_float(number_float_t, const string_t& text) override {
    return arrive(Kind::Number, fmt::format("floating point `{}`", text));
  }
  bool binary(binary_t&) override { return stop("invalid type: bytes"); }
  // As with flag_, the text must be in place before arrive. Dumping it as JSON puts the quotes and
  // escapes back for the error message.
  bool string(string_t& value) override {
    text_value_ = std::move(value);
    return arrive(Kind::String, fmt::format("string {}", Json(text_value_).dump()));
  }
  bool start_object(std::size_t) override { return arrive(Kind::Object, "map"); }
  bool start_array(std::size_t) override { return arrive(Kind::Array, "sequence"); }

  // Only notes where the next value belongs; the value itself comes in a later callback. Inside a
  // skipped value names are ignored, so a nested "tag" there neither fills a field nor counts as a
  // duplicate.
  bool key(string_t& name) override {
    Entry& top = frames_.back();
    if (top.frame == Frame::Skipped) return true;
    if (top.frame == Frame::IndexObject) {
      top.slot = name == "releases" ? Slot::Releases : Slot::Unknown;
    } else {
      top.slot = name == "tag" ? Slot::Tag : name == "prerelease" ? Slot::Prerelease : Slot::Unknown;
    }
    if (top.slot == Slot::Unknown) return true;
    // Releases, Tag and Prerelease give the bits 1, 2 and 4. A second "tag" in one object finds
    // bit 2 already set and is refused, while unknown keys have returned above and may repeat.
    const auto bit = 1u << static_cast<unsigned>(top.slot);
    if (top.seen & bit) return stop(fmt::format("duplicate field `{}`", name));
    top.seen |= bit;
    return true;
  }

  bool end_object() override {
    // Copied, not referenced, because the pop destroys the entry that is examined below.
    const Entry top = frames_.back();
    frames_.pop_back();
    if (top.frame == Frame::IndexObject) {
      if (!(top.seen & (1u << static_cast<unsigned>(Slot::Releases))))
        return stop("missing field `releases`");
    } else if (top.frame == Frame::ReleaseObject) {
      if (!(top.seen & (1u << static_cast<unsigned>(Slot::Tag)))) return stop("missing field `tag`");
      if (!(top.seen & (1u << static_cast<unsigned>(Slot::Prerelease))))
        return stop("missing field `prerelease`");
      index_.releases.push_back(std::move(release_));
    }
    return true;
  }

  bool end_array() override {
    const Entry top = frames_.back();
    frames_.pop_back();
    // A surplus element is already stopped in arrive, so what fails here is an array that closed
    // too early: [] for the index, or ["2.0.3"] for a release.
    if (top.frame == Frame::IndexArray && top.count != 1) {
      return stop(fmt::format("invalid length {}, expected struct Index with 1 element", top.count));
    }
    if (top.frame == Frame::ReleaseArray) {
      if (top.count != 2) {
        return stop(fmt::format("invalid length {}, expected struct Release with 2 elements", top.count));
      }
      index_.releases.push_back(std::move(release_));
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    if (error_.empty()) error_ = json_library_message(error.what());
    return false;
  }

  const std::string& error() const { return error_; }
  // Moves the list out, so it can be called only on a reader that is being given up.
  Index index() && { return std::move(index_); }

 private:
  struct Entry {
    Frame frame;
    Slot slot = Slot::Unknown;  // in an object: what its next value is
    unsigned seen = 0;          // in an object: the named keys met, one bit per slot
    std::size_t count = 0;      // in an array: the elements met
  };

  // A value (or the start of an object or array) where the top frame says.
  bool arrive(Kind kind, const std::string& found) {
    // Set before any check that may fail, since stop uses it to place the error.
    number_ = kind == Kind::Number;
    // Counts the containers already open: with 64 of them open, even a plain number inside the
    // innermost is refused.
    if (frames_.size() >= kDepthLimit) return stop("the list is nested too deeply");
    if (frames_.empty()) {
      if (done_) return stop("trailing characters");
      done_ = true;
      if (kind == Kind::Object) return open(Frame::IndexObject);
      if (kind == Kind::Array) return open(Frame::IndexArray);
      return refuse(found, "struct Index");
    }
    // This reference is dead once open grows frames_, so counts are raised before opening and top
    // is not touched afterwards.
    Entry& top = frames_.back();
    switch (top.frame) {
      case Frame::Skipped:
        return skip(kind);
      case Frame::IndexObject:
        if (top.slot == Slot::Unknown) return skip(kind);
        return releases(kind, found);
      case Frame::IndexArray:
        if (++top.count > 1) return stop("invalid length, expected struct Index with 1 element");
        return releases(kind, found);
      case Frame::Releases:
        // Starts from an empty record, so nothing of the previous one, whose tag was moved away,
        // carries over.
        release_ = Release{};
        if (kind == Kind::Object) return open(Frame::ReleaseObject);
        if (kind == Kind::Array) return open(Frame::ReleaseArray);
        return refuse(found, "struct Release");
      case Frame::ReleaseObject:
        if (top.slot == Slot::Unknown) return skip(kind);
        return field(top.slot, kind, found);
      case Frame::ReleaseArray:
        if (++top.count > 2) return stop("invalid length, expected struct Release with 2 elements");
        // Position replaces the key: in ["2.0.3", false] the first element is the tag and the
        // second the prerelease flag.
        return field(top.count == 1 ? Slot::Tag : Slot::Prerelease, kind, found);
    }
    return false;
  }

  bool releases(Kind kind, const std::string& found) {
    if (kind != Kind::Array) return refuse(found, "a sequence");
    return open(Frame::Releases);
  }

  // Takes the content the current callback has just stored, so it must run before another value
  // arrives. The kind is checked first, as text_value_ and flag_ keep older values otherwise.
  bool field(Slot slot, Kind kind, const std::string& found) {
    if (slot == Slot::Tag) {
      if (kind != Kind::String) return refuse(found, "a string");
      release_.tag = std::move(text_value_);
      return true;
    }
    if (kind != Kind::Boolean) return refuse(found, "a boolean");
    release_.prerelease = flag_;
    return true;
  }

  // A value no one asked for is passed over, however it is made.
  bool skip(Kind kind) {
    if (kind == Kind::Object || kind == Kind::Array) return open(Frame::Skipped);
    return true;
  }

  // Returns true so that callers can pass its result straight on as "keep parsing"; the matching
  // end callback pops the entry.
  bool open(Frame frame) {
    frames_.push_back(Entry{frame});
    return true;
  }

  bool refuse(const std::string& found, std::string_view expected) {
    return stop(fmt::format("invalid type: {}, expected {}", found, expected));
  }

  // Fails with the place of the last byte of the value in question; the
  // reader has looked one byte past a number to see that it ended.
  bool stop(const std::string& message) {
    auto end = static_cast<std::size_t>(*reached_ - text_.data());
    // A JSON number ends in a digit. For "12," the end is 3 and the byte before it is a comma, so
    // it steps back to 2; for "12" at the end of the text it stays 2.
    if (number_ && end > 0 && (text_[end - 1] < '0' || text_[end - 1] > '9')) --end;
    const JsonPlace place = json_place(text_, end);
    error_ = fmt::format("{} at line {}, column {}", message, place.line, place.column);
    return false;
  }

  std::string_view text_;
  const char** reached_;
  std::vector<Entry> frames_;
  bool done_ = false;
  Index index_;
  Release release_;
  std::string text_value_;
  bool flag_ = false;
  bool number_ = false;  // the value in question is a number
  std::string error_;
};

}  // namespace

Result<Index, std::string> read_index(std::string_view bytes) {
  // Starts at the first byte, so that stop can subtract even when nothing has been read yet.
  const char* reached = bytes.data();
  Reader reader(bytes, &reached);
  JsonCursor first(bytes.data(), &reached);
  JsonCursor last(bytes.data() + bytes.size(), &reached);
  if (!Json::sax_parse(first, last, &reader, Json::input_format_t::json, /*strict=*/true)) {
    return fail("the releases list: " + reader.error());
  }
  return std::move(reader).index();
}

}  // namespace tessary::addon

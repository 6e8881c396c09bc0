/*
 * Reads the manifest in one streaming pass, without building a tree of the document.
 * parse_manifest checks the size and hands the bytes to a Reader, whose callbacks the JSON parser
 * calls in document order. The Reader knows its place from a stack of open objects and lists and
 * from the role of the last key. The two texts that count are moved into the Manifest and ignored
 * values are skipped. A callback that returns false ends the parse, and the text in error_ becomes
 * the failure.
 */
#include "platform/updater_manifest.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace tessary::platform::updater {

namespace {

using Json = nlohmann::json;

// Far deeper than the manifest's own three levels, so that ignored keys may
// hold what they like, yet bounded.
constexpr std::size_t kDeepest = 32;

// What a value stands for, from the key before it.
enum class Role { Ignored, Root, Version, Platforms, Entry, Signature };

// Traced on {"platforms": {"linux-x86_64": {"signature": "s"}}}: the frames grow to Root,
// Platforms, Entry, and "s" arrives while next_ is Signature. The closing braces then check each
// frame, and the outermost refuses this text for want of `version`.
class Reader final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return scalar("null"); }
  bool boolean(bool) override { return scalar("a boolean"); }
  bool number_integer(number_integer_t) override { return scalar("a number"); }
  bool number_unsigned(number_unsigned_t) override { return scalar("a number"); }
  bool number_float(number_float_t, const string_t&) override { return scalar("a number"); }
  bool binary(binary_t&) override { return scalar("bytes"); }
  bool string(string_t& value) override {
    const Role role = role_of_value();
    if (role == Role::Version) {
      manifest_.version = std::move(value);
      return true;
    }
    if (role == Role::Signature) {
      manifest_.signature = std::move(value);
      return true;
    }
    return scalar("a text");
  }

  bool start_object(std::size_t) override {
    const Role role = frames_.empty() ? Role::Root : role_of_value();
    if (role == Role::Version || role == Role::Signature) return wrong_type(role, "an object");
    return push(role, /*object=*/true);
  }
  bool key(string_t& name) override {
    Frame& frame = frames_.back();
    // Cleared before the name is looked at, or the value of an unknown key after "version" would
    // be taken for the version.
    next_ = Role::Ignored;
    if (frame.role == Role::Ignored) return true;
    if (frame.role == Role::Root) {
      if (name == "version") next_ = Role::Version;
      if (name == "platforms") next_ = Role::Platforms;
    } else if (frame.role == Role::Platforms) {
      if (name == kPlatform) next_ = Role::Entry;
    } else if (frame.role == Role::Entry) {
      if (name == "signature") next_ = Role::Signature;
    }
    // The set belongs to this one object and holds roles, so unknown keys may repeat while a
    // second "version" in the root is refused.
    if (next_ != Role::Ignored && !frame.seen.insert(next_).second) {
      return stop(fmt::format("`{}` appears twice", name));
    }
    return true;
  }
  bool end_object() override {
    // Keys come in any order, so an absent one shows only at the closing brace. An absent platform
    // entry passes and leaves the signature empty; an entry without a signature does not.
    const Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (frame.role == Role::Root) {
      if (!frame.seen.contains(Role::Version)) return stop("`version` is missing");
      if (!frame.seen.contains(Role::Platforms)) return stop("`platforms` is missing");
    }
    if (frame.role == Role::Entry && !frame.seen.contains(Role::Signature)) {
      return stop(fmt::format("`{}` holds no `signature`", kPlatform));
    }
    return true;
  }
  bool start_array(std::size_t) override {
    const Role role = frames_.empty() ? Role::Root : role_of_value();
    if (role != Role::Ignored) return wrong_type(role, "a list");
    // The Ignored frame covers the list's elements, which have no key of their own and would
    // otherwise take on the last one's role.
    return push(Role::Ignored, /*object=*/false);
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    // what() begins with the library's own tag, which means nothing to a reader.
    std::string_view message = error.what();
    if (auto tag_end = message.find("] "); message.starts_with("[json.exception.") && tag_end != message.npos)
      message.remove_prefix(tag_end + 2);
    if (error_.empty()) error_ = message;
    return false;
  }

  const std::string& error() const { return error_; }
  Manifest manifest() && { return std::move(manifest_); }

 private:
  struct Frame {
    Role role;
    std::set<Role> seen;
  };

  // The role of a value about to be read: a value inside an ignored object
  // or any list is ignored; else the key before it says.
  Role role_of_value() const {
    if (frames_.empty()) return Role::Root;
    if (frames_.back().role == Role::Ignored) return Role::Ignored;
    return next_;
  }

  bool push(Role role, bool object) {
    // With 32 frames open one more object or list is refused, which bounds the stack however deep
    // the text nests.
    if (frames_.size() >= kDeepest) return stop(fmt::format("it nests deeper than {} levels", kDeepest));
    frames_.push_back(Frame{object ? role : Role::Ignored, {}});
    return true;
  }

  bool scalar(const char* found) {
    const Role role = role_of_value();
    if (role == Role::Ignored) return true;
    return wrong_type(role, found);
  }

  bool wrong_type(Role role, const char* found) {
    switch (role) {
      case Role::Root:
        return stop(fmt::format("it is {}, not an object", found));
      case Role::Version:
        return stop(fmt::format("`version` is {}, not a text", found));
      case Role::Signature:
        return stop(fmt::format("`signature` is {}, not a text", found));
      case Role::Platforms:
        return stop(fmt::format("`platforms` is {}, not an object", found));
      case Role::Entry:
        return stop(fmt::format("`{}` is {}, not an object", kPlatform, found));
      case Role::Ignored:
        break;
    }
    return true;
  }

  bool stop(std::string message) {
    error_ = std::move(message);
    return false;
  }

  std::vector<Frame> frames_;
  // A nested object leaves its last role behind here; the parser reports a key before each further
  // value of the enclosing object, so that role is not read.
  Role next_ = Role::Ignored;
  Manifest manifest_;
  std::string error_;
};

}  // namespace

Result<Manifest, std::string> parse_manifest(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kManifestCap) return fail(std::string("the update's manifest is larger than 1 MiB"));
  Reader reader;
  // Strict parsing also refuses text after the closing brace.
  if (!Json::sax_parse(bytes.begin(), bytes.end(), &reader, Json::input_format_t::json, /*strict=*/true)) {
    return fail("the update's manifest: " + reader.error());
  }
  return std::move(reader).manifest();
}

}  // namespace tessary::platform::updater

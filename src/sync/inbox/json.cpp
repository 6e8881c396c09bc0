/*
 * Turns JSON text into a JsonValue tree and provides lookups and measurements on that tree. Parser
 * events go to a Builder, which stacks the containers still open and attaches each to its parent
 * when its end event arrives; the outermost one becomes the root that parse_json takes. An event
 * answered with false ends the parse, and a flag in the builder then separates a refused size from
 * bad syntax. Containers past the kept levels are only counted, so their text is still checked but
 * costs no tree.
 */
#include "sync/inbox/json.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace tessary::sync::inbox {
namespace {

// Builds the value from nlohmann's SAX events. nlohmann's own parser keeps its
// nesting in a bit vector, so neither it nor this builder recurses: a body of
// nothing but brackets costs a bit per level and a counter here.
class Builder {
 public:
  Builder(std::size_t kept_levels, std::size_t max_values)
      : kept_levels_(kept_levels), values_left_(max_values) {}

  std::optional<JsonValue> take() { return std::move(root_); }
  bool too_many() const { return too_many_; }

  bool null() { return scalar(JsonValue()); }
  bool boolean(bool value) { return scalar(JsonValue(value)); }
  bool number_integer(std::int64_t value) { return scalar(JsonValue(value)); }
  // nlohmann reports whole numbers without a minus sign here and negative ones as number_integer.
  // 9223372036854775807 still fits and stays an integer; 9223372036854775808 becomes a double.
  bool number_unsigned(std::uint64_t value) {
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return scalar(value <= kLargest ? JsonValue(static_cast<std::int64_t>(value))
                                    : JsonValue(static_cast<double>(value)));
  }
  bool number_float(double value, const std::string&) { return scalar(JsonValue(value)); }
  bool string(std::string& value) { return skipped_ > 0 || scalar(JsonValue(JsonText(value))); }
  bool binary(nlohmann::json::binary_t&) { return false; }
  // Names inside a dropped container are ignored, since key_ must still hold the name under which
  // the deep value will be placed.
  bool key(std::string& name) {
    if (skipped_ == 0) key_ = JsonText(name);
    return true;
  }
  bool start_object(std::size_t) { return open(JsonObject{}); }
  bool start_array(std::size_t) { return open(JsonList{}); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Frame {
    JsonValue value;
    JsonText key;  // its name in the enclosing object
  };

  // Counts a value that the tree keeps; false once there are too many.
  bool count() {
    if (values_left_ == 0) {
      too_many_ = true;
      return false;
    }
    --values_left_;
    return true;
  }
  bool add(JsonValue value) {
    if (skipped_ > 0) return true;
    return place(std::move(value));
  }
  bool place(JsonValue value) {
    if (frames_.empty()) {
      root_ = std::move(value);
    } else if (JsonList* list = frames_.back().value.if_list()) {
      list->push_back(std::move(value));
    } else {
      frames_.back().value.if_object()->push_back({std::move(key_), std::move(value)});
    }
    return true;
  }
  bool scalar(JsonValue value) {
    if (skipped_ > 0) return true;
    return count() && place(std::move(value));
  }
  // With kept_levels 2, the third bracket of [[[1]]] finds two frames and only raises skipped_;
  // the 1 is dropped, and the matching end places a deep value, giving [[deep]].
  bool open(JsonValue container) {
    if (skipped_ > 0 || frames_.size() == kept_levels_) {
      ++skipped_;
      return true;
    }
    if (!count()) return false;
    // The container's own name moves into its frame because the keys read inside it overwrite
    // key_.
    frames_.push_back({std::move(container), std::move(key_)});
    return true;
  }
  bool close() {
    if (skipped_ > 0) {
      // The key read before the outermost dropped level is still pending.
      return --skipped_ > 0 || scalar(JsonValue::deep());
    }
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    // place names an entry from key_, so the name saved at the opening has to return first:
    // closing the inner object of {"a":{"b":1}} brings back a.
    key_ = std::move(frame.key);
    // add skips the count because open already charged this container.
    return add(std::move(frame.value));
  }

  std::size_t kept_levels_;
  std::size_t values_left_;
  bool too_many_ = false;
  std::vector<Frame> frames_;
  std::size_t skipped_ = 0;
  JsonText key_;
  std::optional<JsonValue> root_;
};

}  // namespace

const JsonValue* first_entry(const JsonObject& object, std::string_view name) {
  for (const JsonEntry& entry : object) {
    if (entry.name.view() == name) return &entry.value;
  }
  return nullptr;
}

JsonValue* first_entry(JsonObject& object, std::string_view name) {
  return const_cast<JsonValue*>(first_entry(std::as_const(object), name));
}

std::optional<JsonValue> parse_json(std::string_view text, std::size_t kept_levels) {
  // No text can hold enough values to reach this limit, so the only refusal left is not_json.
  auto parsed = parse_json(text, kept_levels, std::numeric_limits<std::size_t>::max());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Result<JsonValue, JsonRefusal> parse_json(std::string_view text, std::size_t kept_levels,
                                          std::size_t max_values) {
  Builder builder(kept_levels, max_values);
  // Strict: only white space may follow the value. Comments are not JSON.
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                 /*strict=*/true, /*ignore_comments=*/false)) {
    return fail(builder.too_many() ? JsonRefusal::too_many_values : JsonRefusal::not_json);
  }
  auto value = builder.take();
  if (!value) return fail(JsonRefusal::not_json);
  return std::move(*value);
}

// Recurses once per level, so its stack use follows the depth of the value; parse_json bounds that
// through kept_levels. [[1],[]] gives 2, and a list holding one deep value gives kDeepLevels + 1.
std::size_t nesting_depth(const JsonValue& value) {
  std::size_t deepest = 0;
  if (const JsonList* list = value.if_list()) {
    for (const JsonValue& item : *list) deepest = std::max(deepest, nesting_depth(item));
  } else if (const JsonObject* object = value.if_object()) {
    for (const JsonEntry& entry : *object) deepest = std::max(deepest, nesting_depth(entry.value));
  } else if (value.kind() == JsonValue::Kind::deep) {
    return kDeepLevels;
  } else {
    return 0;
  }
  return deepest + 1;
}

void remove_field(JsonValue& value, std::string_view name) {
  if (JsonObject* object = value.if_object()) {
    std::erase_if(*object, [name](const JsonEntry& entry) { return entry.name.view() == name; });
  }
}

}  // namespace tessary::sync::inbox

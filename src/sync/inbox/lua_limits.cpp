#include "sync/inbox/lua_limits.h"

#include <algorithm>

namespace tessary::sync::inbox_file {
namespace {

// Lua keeps one constant per number value, so an integer counts as its double.
Constant lua_constant(const JsonValue& value) {
  if (const inbox::JsonText* text = value.if_string()) return Constant::string(text->view());
  if (const std::int64_t* integer = value.if_integer())
    return Constant::number(static_cast<double>(*integer));
  return Constant::number(*value.if_number());
}

// A list stores its items this many at a time.
constexpr std::uint32_t kItemsPerStore = 50;

}  // namespace

LuaFunction::LuaFunction(std::size_t held, std::initializer_list<std::string_view> globals)
    : in_use_(held), peak_(held) {
  for (std::string_view name : globals) index_of(Constant::string(name));
}

std::size_t LuaFunction::index_of(const Constant& constant) {
  if (constants_.size() < kNamedConstants) return constants_.id(constant);
  // Only the first 256 are kept: a constant among them keeps its index.
  const std::uint32_t id = constants_.find(constant);
  return id == ConstantTable::kAbsent ? kNamedConstants : id;
}

void LuaFunction::use(std::size_t registers) {
  in_use_ += registers;
  peak_ = std::max(peak_, in_use_);
}

void LuaFunction::open(bool list) {
  frames_.push_back({list, 0, 0});
  use(1);
}

void LuaFunction::entry(std::string_view name, std::size_t, bool) {
  const bool in_register = index_of(Constant::string(name)) >= kNamedConstants;
  frames_.back().key = in_register ? 1 : 0;
  use(frames_.back().key);
}

void LuaFunction::scalar(const JsonValue& value, bool in_list) {
  const bool constant =
      value.if_string() != nullptr || value.if_integer() != nullptr || value.if_number() != nullptr;
  if (in_list) {
    // Read into the register that end_item counts.
    if (constant) index_of(lua_constant(value));
    return;
  }
  // An object's value is named in the store instruction when Lua can, else loaded
  // into a register for the moment of the store.
  bool in_register;
  if (const bool* boolean = value.if_boolean()) {
    in_register = constants_.size() >= kNamedConstants;
    if (!in_register) constants_.id(Constant::boolean(*boolean));
  } else if (value.if_string() != nullptr) {
    in_register = index_of(lua_constant(value)) >= kNamedConstants;
  } else {
    in_register = constants_.size() >= kNamedConstants;
    index_of(lua_constant(value));
  }
  if (in_register) {
    use(1);
    in_use_ -= 1;
  }
}

void LuaFunction::end_item(bool in_list) {
  Frame& frame = frames_.back();
  if (!in_list) {
    in_use_ -= frame.key;
    frame.key = 0;
    return;
  }
  ++frame.waiting;
  use(1);
  if (frame.waiting == kItemsPerStore) {
    in_use_ -= frame.waiting;
    frame.waiting = 0;
  }
}

void LuaFunction::close(std::size_t, bool) {
  in_use_ -= 1 + frames_.back().waiting;
  frames_.pop_back();
}

}  // namespace tessary::sync::inbox_file

#pragma once
// Loads a data file in Debian's Lua 5.1, as the game would, with an add
// function that merges a dataset's parts as merge_values does, and compares
// what the file built with the values it was made from. Test and fuzz support
// only, kept in this header so that only the programs that include it link
// Lua; the program never does.

#include <fmt/format.h>

#include <cstdint>
#include <initializer_list>
#include <lua5.1/lua.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/inbox/json.h"
#include "sync/inbox/walk.h"

namespace tessary::sync::inbox {

// The value as a Lua table holds it: entries whose value is null dropped, and
// of a repeated name only the last entry, in its own place.
inline JsonValue as_lua_holds_it(const JsonValue& value);

class LuaInbox {
 public:
  LuaInbox();
  ~LuaInbox();
  LuaInbox(const LuaInbox&) = delete;
  LuaInbox& operator=(const LuaInbox&) = delete;

  // Runs the file; Lua's message when it cannot be loaded or run.
  std::optional<std::string> run(std::string_view text);

  // The first difference between TessaryKeepmarkInbox.datasets[name] and the
  // value as Lua holds it (numbers compared as doubles, an empty list and an
  // empty object alike); nothing when they are equal.
  std::optional<std::string> compare_dataset(std::string_view name, const JsonValue& expected);
  bool has_dataset(std::string_view name);

  // TessaryKeepmarkInbox.parts[name] (0 when absent), and how often the add
  // function was called for the name.
  std::int64_t parts(std::string_view name);
  std::int64_t add_calls(std::string_view name);

  // A field of the file's table, for the header and the acks: the number at
  // that path of string keys, or nothing.
  std::optional<double> number_at(std::initializer_list<std::string_view> path);
  std::optional<std::string> string_at(std::initializer_list<std::string_view> path);

 private:
  // Pushes the value at the path below TessaryKeepmarkInbox (nil when absent).
  void push_path(std::initializer_list<std::string_view> path);

  lua_State* state_;
};

// --- Inline bodies --------------------------------------------------------------

namespace lua_inbox_detail {

// The addon's side: parts merge into the dataset as merge_values merges them.
inline constexpr const char* kAddFunction = R"lua(
TessaryTestAddCalls = {}
local function merge(target, source)
  if type(target) ~= "table" or type(source) ~= "table" then return source end
  if target[1] ~= nil and source[1] ~= nil then
    for i = 1, #source do target[#target + 1] = source[i] end
    return target
  end
  for key, value in pairs(source) do target[key] = merge(target[key], value) end
  return target
end
function TessaryKeepmarkInbox_Add(name, part)
  TessaryTestAddCalls[name] = (TessaryTestAddCalls[name] or 0) + 1
  local datasets = TessaryKeepmarkInbox.datasets
  datasets[name] = merge(datasets[name], part)
end
)lua";

inline std::string where(const std::string& at) { return at.empty() ? "the dataset" : at; }

// Compares the value on top of the stack with the expected one (as Lua holds it).
inline std::optional<std::string> compare(lua_State* state, const JsonValue& expected,
                                          const std::string& at) {
  const int type = lua_type(state, -1);
  const auto wrong = [&](const char* what) {
    return fmt::format("{}: {} expected, Lua holds a {}", where(at), what, lua_typename(state, type));
  };
  switch (expected.kind()) {
    case JsonValue::Kind::boolean:
      if (type != LUA_TBOOLEAN) return wrong("a boolean");
      if ((lua_toboolean(state, -1) != 0) != *expected.if_boolean())
        return fmt::format("{}: other boolean", where(at));
      return std::nullopt;
    case JsonValue::Kind::integer:
    case JsonValue::Kind::number: {
      if (type != LUA_TNUMBER) return wrong("a number");
      const double wanted = expected.if_integer() != nullptr ? static_cast<double>(*expected.if_integer())
                                                             : *expected.if_number();
      if (lua_tonumber(state, -1) != wanted) {
        return fmt::format("{}: {} expected, Lua holds {}", where(at), wanted, lua_tonumber(state, -1));
      }
      return std::nullopt;
    }
    case JsonValue::Kind::string: {
      if (type != LUA_TSTRING) return wrong("a string");
      std::size_t size = 0;
      const char* bytes = lua_tolstring(state, -1, &size);
      if (std::string_view(bytes, size) != expected.if_string()->view()) {
        return fmt::format("{}: other string bytes", where(at));
      }
      return std::nullopt;
    }
    case JsonValue::Kind::list:
    case JsonValue::Kind::object: {
      if (type != LUA_TTABLE) return wrong("a table");
      std::size_t keys = 0;
      lua_pushnil(state);
      while (lua_next(state, -2) != 0) {
        ++keys;
        lua_pop(state, 1);
      }
      if (const JsonList* list = expected.if_list()) {
        if (keys != list->size())
          return fmt::format("{}: {} items expected, Lua holds {} keys", where(at), list->size(), keys);
        for (std::size_t i = 0; i < list->size(); ++i) {
          lua_rawgeti(state, -1, static_cast<int>(i + 1));
          auto difference = compare(state, (*list)[i], at + "/" + std::to_string(i));
          lua_pop(state, 1);
          if (difference) return difference;
        }
        return std::nullopt;
      }
      const JsonObject& object = *expected.if_object();
      if (keys != object.size())
        return fmt::format("{}: {} entries expected, Lua holds {} keys", where(at), object.size(), keys);
      for (const JsonEntry& entry : object) {
        lua_pushlstring(state, entry.name.view().data(), entry.name.size());
        lua_rawget(state, -2);
        auto difference = compare(state, entry.value, at + "/" + entry.name.str());
        lua_pop(state, 1);
        if (difference) return difference;
      }
      return std::nullopt;
    }
    default:
      return fmt::format("{}: a null or deep value cannot be held", where(at));
  }
}

}  // namespace lua_inbox_detail

inline JsonValue as_lua_holds_it(const JsonValue& value) {
  if (const JsonList* list = value.if_list()) {
    JsonList items;
    for (const JsonValue& item : *list) items.push_back(as_lua_holds_it(item));
    return items;
  }
  if (const JsonObject* object = value.if_object()) {
    const std::vector<bool> earlier = inbox_file::Repeats::earlier_entries(*object);
    JsonObject entries;
    for (std::size_t i = 0; i < object->size(); ++i) {
      if ((!earlier.empty() && earlier[i]) || (*object)[i].value.is_null()) continue;
      entries.push_back({(*object)[i].name, as_lua_holds_it((*object)[i].value)});
    }
    return entries;
  }
  return value;
}

inline LuaInbox::LuaInbox() : state_(luaL_newstate()) {
  luaL_openlibs(state_);
  if (luaL_dostring(state_, lua_inbox_detail::kAddFunction) != 0) lua_pop(state_, 1);
}

inline LuaInbox::~LuaInbox() { lua_close(state_); }

inline std::optional<std::string> LuaInbox::run(std::string_view text) {
  if (luaL_loadbuffer(state_, text.data(), text.size(), "=Data.lua") != 0 ||
      lua_pcall(state_, 0, 0, 0) != 0) {
    std::string message = lua_tostring(state_, -1);
    lua_pop(state_, 1);
    return message;
  }
  return std::nullopt;
}

inline void LuaInbox::push_path(std::initializer_list<std::string_view> path) {
  lua_getglobal(state_, "TessaryKeepmarkInbox");
  for (std::string_view key : path) {
    if (!lua_istable(state_, -1)) {
      lua_pop(state_, 1);
      lua_pushnil(state_);
      return;
    }
    lua_pushlstring(state_, key.data(), key.size());
    lua_rawget(state_, -2);
    lua_remove(state_, -2);
  }
}

inline std::optional<std::string> LuaInbox::compare_dataset(std::string_view name,
                                                            const JsonValue& expected) {
  push_path({"datasets", name});
  auto difference = lua_inbox_detail::compare(state_, as_lua_holds_it(expected), "");
  lua_pop(state_, 1);
  return difference;
}

inline bool LuaInbox::has_dataset(std::string_view name) {
  push_path({"datasets", name});
  const bool there = !lua_isnil(state_, -1);
  lua_pop(state_, 1);
  return there;
}

inline std::optional<double> LuaInbox::number_at(std::initializer_list<std::string_view> path) {
  push_path(path);
  std::optional<double> number;
  if (lua_type(state_, -1) == LUA_TNUMBER) number = lua_tonumber(state_, -1);
  lua_pop(state_, 1);
  return number;
}

inline std::optional<std::string> LuaInbox::string_at(std::initializer_list<std::string_view> path) {
  push_path(path);
  std::optional<std::string> text;
  if (lua_type(state_, -1) == LUA_TSTRING) {
    std::size_t size = 0;
    const char* bytes = lua_tolstring(state_, -1, &size);
    text.emplace(bytes, size);
  }
  lua_pop(state_, 1);
  return text;
}

inline std::int64_t LuaInbox::parts(std::string_view name) {
  return static_cast<std::int64_t>(number_at({"parts", name}).value_or(0));
}

inline std::int64_t LuaInbox::add_calls(std::string_view name) {
  lua_getglobal(state_, "TessaryTestAddCalls");
  lua_pushlstring(state_, name.data(), name.size());
  lua_rawget(state_, -2);
  const auto calls = static_cast<std::int64_t>(lua_tonumber(state_, -1));
  lua_pop(state_, 2);
  return calls;
}

}  // namespace tessary::sync::inbox

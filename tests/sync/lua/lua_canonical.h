#pragma once
// One text per value read by the Lua reader, written the way tests/sync/lua/lua_dump.lua
// writes what lua5.1 builds, so that both can be compared byte for byte:
//   text     s<byte count>:<bytes>
//   number   n<%.17g>  (zero without sign, NaN as "nan")
//   boolean  b0 or b1
//   table    { key=value; ... }  text keys in byte order, then number keys in
//            numeric order, then false before true
// Globals are written one per line, "name=value", names in byte order.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "sync/lua/reader.h"

namespace tessary::sync::lua::testing {

inline std::string canonical_number(double number) {
  if (std::isnan(number)) return "nan";
  if (number == 0) number = 0;
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", number);
  return buffer;
}

inline void canonical(const LuaValue& value, std::string& out);

inline void canonical_text(std::string_view text, std::string& out) {
  out += 's';
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

inline void canonical(const LuaValue& value, std::string& out) {
  switch (value.kind()) {
    case LuaKind::text:
      canonical_text(value.text(), out);
      break;
    case LuaKind::number:
      out += 'n';
      out += canonical_number(value.number());
      break;
    case LuaKind::boolean:
      out += value.boolean() ? "b1" : "b0";
      break;
    case LuaKind::table: {
      const LuaTable& table = value.table();
      out += '{';
      for (const auto& [key, item] : table.strings) {
        canonical_text(key.view(), out);
        out += '=';
        canonical(item, out);
        out += ';';
      }
      for (const auto& [key, item] : table.numbers) {
        out += 'n';
        out += canonical_number(key);
        out += '=';
        canonical(item, out);
        out += ';';
      }
      for (const auto& [key, item] : table.booleans) {
        out += key ? "b1" : "b0";
        out += '=';
        canonical(item, out);
        out += ';';
      }
      out += '}';
      break;
    }
  }
}

inline std::string canonical(const LuaValue& value) {
  std::string out;
  canonical(value, out);
  return out;
}

inline std::string canonical(const LuaGlobals& globals) {
  std::vector<std::string> names;
  for (const auto& entry : globals) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& name : names) {
    out += name;
    out += '=';
    canonical(globals.at(name), out);
    out += '\n';
  }
  return out;
}

}  // namespace tessary::sync::lua::testing

// libFuzzer target for turning what the SavedVariables reader answers into the
// values that shapes test. Every global the reader answers is converted without
// a guide and under small object, array and map guides. Any conversion must
// answer without a crash, a leak or undefined behaviour, and:
// - without a guide, a success mirrors the Lua value (lists from keys 1..n,
//   objects with every key, the same texts and booleans, finite float numbers);
//   a breach's pointer leads to a value in the Lua tree that fails the same way
//   when converted on its own;
// - under any guide, a success is a well-formed value (members strictly in byte
//   order, no integer, no infinity, NaN or negative zero), an object guide keeps
//   only the members it names, and a breach carries one of the fixed messages at
//   a pointer below the caller's;
// - the shape any guides like no shape at all.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sync/lua/reader.h"
#include "sync/shape/lua.h"

namespace {

using tessary::sync::lua::LuaTable;
using tessary::sync::lua::LuaValue;
using namespace tessary::sync::shape;

[[noreturn]] void broken(const char* promise) {
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

void require(bool holds, const char* promise) {
  if (!holds) broken(promise);
}

struct Guides {
  Shape line = object({opt("x", string()), opt("at", any())});
  // "roll" twice: only the first, an array, guides.
  Shape record = object({
      opt("id", string()),
      opt("seq", integer(0, 9)),
      opt("roll", array(any())),
      opt("at", any()),
      opt("x", map(array(any()), "^")),
      opt("lines", array(line)),
      opt("A", object({opt("id", any()), opt("x", string())})),
      opt("roll", object({})),
  });
  Shape records = array(record);
  Shape lists = map(array(any()), "^");
  Shape anything = any();
};

constexpr std::array<std::string_view, 7> kMessages = {
    "a number that is not finite",
    "a table with a key that is not a string or number",
    "a table that mixes string and number keys",
    "an array expected, and a table with string keys found",
    "an object with named fields expected, and a table with number keys found",
    "a map key that is not an integer",
    "a number key that is not an array index",
};
constexpr std::string_view kSparse = "a sparse array: its keys are not 1..";

bool known_message(std::string_view message) {
  for (std::string_view known : kMessages) {
    if (message == known) return true;
  }
  if (message.substr(0, kSparse.size()) != kSparse) return false;
  const std::string_view count = message.substr(kSparse.size());
  return !count.empty() && count.find_first_not_of("0123456789") == std::string_view::npos;
}

void require_well_formed(const ShapeValue& value) {
  switch (value.kind()) {
    case ShapeValue::Kind::integer:
      broken("an integer made by the conversion");
    case ShapeValue::Kind::number: {
      const double n = *value.if_number();
      require(std::isfinite(n), "a number that is not finite");
      require(!(n == 0 && std::signbit(n)), "a negative zero");
      return;
    }
    case ShapeValue::Kind::list:
      for (const ShapeValue& item : *value.if_list()) require_well_formed(item);
      return;
    case ShapeValue::Kind::object: {
      const ShapeMember* previous = nullptr;
      for (const ShapeMember& member : *value.if_object()) {
        require(previous == nullptr || previous->key < member.key, "members out of byte order");
        require_well_formed(member.value);
        previous = &member;
      }
      return;
    }
    case ShapeValue::Kind::text:
    case ShapeValue::Kind::boolean:
      return;
  }
}

// What converting without a guide must give.
void require_mirror(const LuaValue& lua, const ShapeValue& value) {
  if (lua.is_text()) {
    require(value.if_text() != nullptr && *value.if_text() == lua.text(), "a text changed");
    return;
  }
  if (lua.is_boolean()) {
    require(value.if_boolean() != nullptr && *value.if_boolean() == lua.boolean(), "a boolean changed");
    return;
  }
  if (lua.is_number()) {
    require(value.if_number() != nullptr && *value.if_number() == lua.number(), "a number changed");
    return;
  }
  const LuaTable& table = lua.table();
  require(table.booleans.empty(), "a table with a boolean key converted");
  if (!table.numbers.empty()) {
    require(table.strings.empty(), "a table with mixed keys converted");
    const auto* list = value.if_list();
    require(list != nullptr && list->size() == table.numbers.size(), "number keys that are not a list");
    std::size_t i = 0;
    for (const auto& [key, item] : table.numbers) {
      require(key == static_cast<double>(i + 1), "a list from keys that are not 1..n");
      require_mirror(item, (*list)[i++]);
    }
    return;
  }
  const auto* object = value.if_object();
  require(object != nullptr && object->size() == table.strings.size(), "text keys that are not an object");
  auto member = object->begin();
  for (const auto& [key, item] : table.strings) {
    require(member->key == key.view(), "a member under another key");
    require_mirror(item, member->value);
    ++member;
  }
}

// The value a breach of a conversion without a guide points at, or null.
const LuaValue* resolve(const LuaValue& root, std::string_view pointer) {
  if (pointer == "/") return &root;
  const LuaValue* at = &root;
  while (!pointer.empty()) {
    if (pointer[0] != '/') return nullptr;
    pointer.remove_prefix(1);
    const std::size_t end = pointer.find('/');
    const std::string_view escaped = pointer.substr(0, end);
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
    std::string key;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
      if (escaped[i] == '~' && i + 1 < escaped.size() && (escaped[i + 1] == '0' || escaped[i + 1] == '1')) {
        key.push_back(escaped[++i] == '0' ? '~' : '/');
      } else {
        key.push_back(escaped[i]);
      }
    }
    const LuaTable* table = at->if_table();
    if (table == nullptr) return nullptr;
    if (!table->strings.empty()) {
      at = table->strings.find(key);
    } else {
      // A list item's index, counted from 0.
      if (key.empty() || key.size() > 10 || key.find_first_not_of("0123456789") != std::string::npos) {
        return nullptr;
      }
      at = table->numbers.find(std::stod(key) + 1);
    }
    if (at == nullptr) return nullptr;
  }
  return at;
}

void require_guided(const LuaValue& value, const Shape* guide, std::string_view base) {
  const auto result = from_lua(value, guide, base);
  if (!result) {
    const Breach& breach = result.error();
    require(known_message(breach.message), "a message that is not one of the fixed texts");
    if (base.empty()) {
      require(!breach.pointer.empty() && breach.pointer[0] == '/', "a pointer that is not below the root");
    } else {
      require(breach.pointer.substr(0, base.size()) == base, "a pointer that is not below the caller's");
    }
    return;
  }
  require_well_formed(*result);
  if (guide != nullptr && guide->kind() == ShapeKind::object) {
    if (const ShapeObject* object = result->if_object()) {
      for (const ShapeMember& member : *object) {
        const Shape* field = field_shape(*guide, member.key);
        require(field != nullptr && field->kind() != ShapeKind::any,
                "a member that the object does not name");
      }
    }
  }
}

void convert(const LuaValue& value, const Guides& guides) {
  const auto unguided = from_lua(value, nullptr, "");
  if (unguided) {
    require_well_formed(*unguided);
    require_mirror(value, *unguided);
  } else {
    const Breach& breach = unguided.error();
    require(known_message(breach.message), "a message that is not one of the fixed texts");
    const LuaValue* culprit = resolve(value, breach.pointer);
    require(culprit != nullptr, "a pointer that leads nowhere");
    const std::string_view own_base = breach.pointer == "/" ? std::string_view() : breach.pointer;
    auto again = from_lua(*culprit, nullptr, own_base);
    // "/" names the root, and also a root member whose key is empty.
    const LuaValue* empty_key = nullptr;
    if (breach.pointer == "/" && again.ok() && value.is_table()) empty_key = value.table().strings.find("");
    if (empty_key != nullptr) again = from_lua(*empty_key, nullptr, "/");
    require(!again && again.error() == breach, "a breach that its value alone does not give");
  }

  const auto under_any = from_lua(value, &guides.anything, "");
  require(under_any.ok() == unguided.ok(), "the shape any guided");
  if (under_any) {
    require(*under_any == *unguided, "the shape any guided");
  } else {
    require(under_any.error() == unguided.error(), "the shape any guided");
  }

  require_guided(value, &guides.record, "");
  require_guided(value, &guides.records, "");
  require_guided(value, &guides.lists, "");
  require_guided(value, &guides.record, "/TessaryKeepmarkDB");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Guides guides;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto globals =
      tessary::sync::lua::parse(bytes, {"A", "B", "x", "TessaryKeepmarkDB", "TessaryKeepmarkChatLog"});
  if (!globals) return 0;
  for (const auto& [name, value] : *globals) convert(value, guides);
  return 0;
}

// libFuzzer target for the SavedVariables reader. Any bytes must give values or
// an error, never a crash, a leak or undefined behaviour, and what is read must
// keep the reader's promises: texts are UTF-8, maps are sorted without
// duplicates, no NaN or negative zero key, no table deeper than 200, and every
// error is one of the fixed messages at a line and column from 1.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "sync/lua/reader.h"

namespace {

using tessary::sync::lua::LuaTable;
using tessary::sync::lua::LuaValue;

// Aborting is how a breach reaches libFuzzer, which treats the abort as a crash and reports the
// input that caused it.
[[noreturn]] void broken(const char* promise) {
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

// A plain validator, independent of the reader's.
bool is_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char b = s[i];
    std::size_t need;
    std::uint32_t code;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      need = 1;
      code = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      need = 2;
      code = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      need = 3;
      code = b & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + need, so that index must lie inside the text. A lone
    // 0xC3 has n = 1 and need = 1, and 1 >= 1 refuses it before the loop could read past the end.
    if (i + need >= n) return false;
    // Each continuation byte adds its low six bits. For E2 82 AC the code goes 0x2, 0x82, 0x20AC.
    for (std::size_t k = 1; k <= need; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (s[i + k] & 0x3F);
    }
    // Indexed by need, which is 1 to 3 here because ASCII bytes have already moved on. A code
    // below its entry is an overlong form: C0 80 decodes to 0, under 0x80. The upper bound is
    // still needed, since lead bytes F5 to F7 pass the mask above.
    static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[need] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += need + 1;
  }
  return true;
}

// Depth counts the tables around the value, so a global's own value starts at 0. A table at depth
// 199 is the 200th level and passes; one more aborts before its items are visited, which also
// bounds this recursion.
void check(const LuaValue& value, int depth) {
  if (value.is_text()) {
    if (!is_utf8(value.text())) broken("a text that is not UTF-8");
    return;
  }
  if (value.is_number() && value.number() == 0 && std::signbit(value.number())) broken("a negative zero");
  const LuaTable* table = value.if_table();
  if (table == nullptr) return;
  if (depth >= 200) broken("a table nested deeper than 200");
  // Only tells whether a key came before. An empty text_key could not say so, because an empty
  // string is a possible key.
  const std::string_view* previous_text = nullptr;
  std::string_view text_key;
  for (const auto& [key, item] : table->strings) {
    if (!is_utf8(key.view())) broken("a key that is not UTF-8");
    if (previous_text != nullptr && !(text_key < key.view())) broken("text keys out of byte order");
    text_key = key.view();
    previous_text = &text_key;
    check(item, depth + 1);
  }
  // A flag is needed because keys may be zero or negative: a first key of -1 would fail against
  // the initial 0.
  bool first = true;
  double previous = 0;
  for (const auto& [key, item] : table->numbers) {
    // Tested apart from the order, which is not checked for the first key, so a lone NaN would
    // slip through there.
    if (std::isnan(key)) broken("a NaN key");
    if (key == 0 && std::signbit(key)) broken("a negative zero key");
    // Strictly less, so an equal neighbour fails too and duplicates are caught.
    if (!first && !(previous < key)) broken("number keys out of order");
    first = false;
    previous = key;
    check(item, depth + 1);
  }
  if (table->booleans.size() > 2 || (table->booleans.size() == 2 && table->booleans.begin()->first)) {
    broken("boolean keys out of order");
  }
  for (const auto& entry : table->booleans) check(entry.second, depth + 1);
}

// Compared whole with the reader's messages, so rewording or adding one there must be matched
// here. Keep the size equal to the number of texts: a larger size leaves empty entries, which
// would accept an empty message.
constexpr std::array<std::string_view, 25> kMessages = {
    "the file is UTF-16, and SavedVariables are UTF-8",
    "expected a global name",
    "SavedVariables hold only 'Name = value' assignments",
    "expected '=' after a global's name",
    "SavedVariables hold only literal values, not expressions",
    "expected a value",
    "SavedVariables hold only literal values",
    "a malformed nan",
    "expressions nested too deep",
    "a unary minus applies only to a number",
    "an unfinished string",
    "an escape sequence above 255",
    "an unfinished long string or comment",
    "a nested [[ in a level-0 long string, which Lua 5.1 refuses",
    "a malformed number",
    "tables nested too deep",
    "an unfinished table",
    "expected ',' or '}' in a table",
    "expected ']' after a key",
    "expected '=' after a key",
    "a reserved word cannot be a field name",
    "a table index is nil",
    "a table index is NaN",
    "a table cannot be a key here",
    "two keys decode to one string because they are not UTF-8",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto result =
      tessary::sync::lua::parse(bytes, {"A", "B", "x", "TessaryKeepmarkDB", "TessaryKeepmarkChatLog"});
  if (!result) {
    const auto& error = result.error();
    bool known = false;
    for (auto message : kMessages) known = known || error.message == message;
    if (!known) broken("an error message that is not one of the fixed texts");
    // Column size + 1 is allowed for an error at the end of the input: four bytes on one line can
    // give column 5.
    if (error.line < 1 || error.column < 1 || error.column > size + 1)
      broken("an error place outside the input");
    return 0;
  }
  for (const auto& [name, value] : *result) {
    check(value, 0);
    // Copies share texts and deep-copy tables; both must outlive the original.
    LuaValue copy = value;
    check(copy, 0);
  }
  return 0;
}

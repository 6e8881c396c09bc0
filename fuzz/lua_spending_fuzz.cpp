// libFuzzer target for a reading that spends its input: for any bytes it must
// answer what the ordinary reading answers, the same values or the same error
// at the same line and column, however often it gives back what it has read.
// The give-back overwrites the bytes it is given, so that a reading that
// looked at them again would answer otherwise. The first byte picks the step,
// the second a memory budget for a quarter of the inputs, so that refusals of
// tables too large are met at braces far behind the cursor.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "sync/lua/lua_canonical.h"
#include "sync/lua/reader.h"

namespace {

using tessary::sync::lua::LuaError;
using tessary::sync::lua::LuaGlobals;
using tessary::sync::lua::Spending;

const char* overwrite(const char* from, const char* to) {
  std::memset(const_cast<char*>(from), '\n', static_cast<std::size_t>(to - from));
  return to;
}

std::string answer(const tessary::Result<LuaGlobals, LuaError>& result) {
  if (!result) {
    const LuaError& e = result.error();
    return e.message + " at " + std::to_string(e.line) + ":" + std::to_string(e.column) +
           (e.too_large ? " (too large)" : "");
  }
  return tessary::sync::lua::testing::canonical(*result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t step = 1 + data[0] % 64;
  const std::size_t budget =
      data[1] < 192 ? tessary::sync::lua::kNoBudget : std::size_t{data[1] - 191u} * 128;
  const std::string_view source(reinterpret_cast<const char*>(data) + 2, size - 2);
  constexpr std::string_view kWanted[] = {"A", "B", "x", "TessaryKeepmarkDB", "TessaryKeepmarkChatLog"};
  const std::string ordinary = answer(tessary::sync::lua::parse(source, kWanted, budget));
  std::string bytes(source);
  const std::string spent = answer(
      tessary::sync::lua::parse(bytes, kWanted, budget, Spending{.step = step, .give_back = overwrite}));
  if (spent != ordinary) {
    std::fprintf(stderr, "broken promise: a spending reading answered otherwise\n%s\n%s\n", ordinary.c_str(),
                 spent.c_str());
    std::abort();
  }
  return 0;
}

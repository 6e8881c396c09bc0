#pragma once
// Reads the Lua 5.1 literals of a SavedVariables file ("Name = value" assignments)
// into values (value.h), without running anything. Only what the game writes is
// accepted: nil, booleans, numbers (with the game's spellings of infinities and
// NaNs), strings, long strings and table constructors, nested freely.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.h"
#include "sync/lua/value.h"

namespace tessary::sync::lua {

// Why a file could not be read: one fixed message and the byte it names, as a
// line and a column (both from 1; the column counts bytes).
struct LuaError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  // The reading stopped because its values outgrew the memory it was given.
  bool too_large = false;

  friend bool operator==(const LuaError& a, const LuaError& b) = default;
};

// The wanted globals that the file assigns, each with its last value.
using LuaGlobals = std::unordered_map<std::string, LuaValue>;

// Reads the whole file's bytes. Every global is read (its errors count), but only
// the wanted ones (exact names) are answered; a global whose last value is nil
// is absent. The first error ends the reading; nothing is answered with it.
Result<LuaGlobals, LuaError> parse(std::string_view bytes, std::span<const std::string_view> wanted);
Result<LuaGlobals, LuaError> parse(std::string_view bytes, std::initializer_list<std::string_view> wanted);

// The same within a memory budget in bytes: what the values read and the
// constructors still open take. A reading that would outgrow it stops with an
// error whose too_large is set.
inline constexpr std::size_t kNoBudget = SIZE_MAX;
Result<LuaGlobals, LuaError> parse(std::string_view bytes, std::span<const std::string_view> wanted,
                                   std::size_t budget);

// Gives back to the system the whole 2 MiB pages in [from, to); answers the
// first byte not given back, from which the next call starts.
const char* give_back_pages(const char* from, const char* to) noexcept;

// A caller that will not look at the bytes again lets the reading spend them:
// every `step` bytes it gives back those it has read past, so that a large file
// and the values read from it do not both stand whole. The answer, errors and
// their places included, is the same as an ordinary reading's.
struct Spending {
  std::size_t step = std::size_t{2} << 20;
  // Answers the first byte of [from, to) not given back.
  const char* (*give_back)(const char* from, const char* to) = give_back_pages;
};

// The same, spending the bytes.
Result<LuaGlobals, LuaError> parse(std::string_view bytes, std::span<const std::string_view> wanted,
                                   std::size_t budget, const Spending& spending);

}  // namespace tessary::sync::lua

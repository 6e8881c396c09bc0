#pragma once
// What Lua 5.1 can load of "Data.lua". The game refuses the whole file when
// one function of it holds more than 262,143 constants ("constant table
// overflow") or needs 250 registers or more ("function or expression too
// complex"), so a dataset that would break either is left out and the rest of
// the file still loads.
//
// Registers go to tables being built: each open table holds one, an open list
// also the items it has read since it last stored them (it stores them fifty
// at a time), and an object's key or value takes one while it is stored when
// its constant lies past the first 256 of the function (Lua then cannot name it
// in the instruction). LuaFunction follows a function's registers and first
// constants through the events in which the file is written.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sync/inbox/constants.h"

namespace tessary::sync::inbox_file {

// The constants one function may hold.
inline constexpr std::size_t kMaxFunctionConstants = 262143;
// The same, counted as count_constants counts: Lua also takes true and false as
// constants where they are an object's values.
inline constexpr std::size_t kMaxCountedConstants = kMaxFunctionConstants - 2;
// A function that needs this many registers is refused; what the file lays
// out keeps a margin below.
inline constexpr std::size_t kMaxRegisters = 250;
inline constexpr std::size_t kRegisterMargin = 10;
inline constexpr std::size_t kRegisterLimit = kMaxRegisters - kRegisterMargin;

// One function of the file as Lua 5.1 reads it: its registers in use, their
// peak, and which constants came first.
class LuaFunction {
 public:
  // `held` registers stay in use throughout (the function being called and its
  // first argument); `globals` are the names the function reads first.
  LuaFunction(std::size_t held, std::initializer_list<std::string_view> globals);

  // The events of a table constructor, in the order of the text.
  void open(bool list);
  void item(std::size_t, bool) {}
  void entry(std::string_view name, std::size_t depth, bool first);
  void scalar(const JsonValue& value, bool in_list);
  void end_item(bool in_list);
  void close(std::size_t depth, bool empty);

  // Follows a function to its end.
  bool stopped() const { return false; }

  std::size_t peak() const { return peak_; }
  void reset_peak() { peak_ = in_use_; }
  // Every later constant lies past the first 256, whatever it is.
  bool constants_settled() const { return constants_.size() >= kNamedConstants; }

 private:
  // Constants an instruction can name directly.
  static constexpr std::size_t kNamedConstants = 256;

  struct Frame {
    bool list = false;
    std::uint32_t waiting = 0;  // a list's items not yet stored
    std::uint32_t key = 0;      // an object's key held in a register
  };

  // The constant's index among the first 256, or kNamedConstants past them.
  std::size_t index_of(const Constant& constant);
  void use(std::size_t registers);

  ConstantTable constants_;
  std::vector<Frame> frames_;
  std::size_t in_use_ = 0;
  std::size_t peak_ = 0;
};

}  // namespace tessary::sync::inbox_file

#pragma once
// The stream table: for each of the addon's 47 streams, the shape that every
// record of that stream must fit.
//
// A stream may still fall back: it is one of the table's streams, but it has
// no record shape of its own yet, and its records are tested like those of a
// stream the table does not know (against the fallback record shape, and kept
// whole when they pass it).
//
//   const StreamTable table = stream_records();   // once per process
//   if (const Shape* shape = table.find(name)) ... // its own record shape
//   else ...                                       // the fallback record shape
//   table.holds(name)                              // one of the 47 streams?
//
// A stream gets its own shape by naming its builder in its row of the table
// in stream_table.cpp, in place of kFallsBack.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/shape/shape.h"

namespace tessary::sync::shape {

class StreamTable {
 public:
  // The record shape of a stream that has its own; null for a stream that
  // falls back and for a name the table does not hold. Names are compared
  // byte for byte.
  const Shape* find(std::string_view name) const;
  // Whether the name is one of the table's streams, with a shape of its own
  // or falling back.
  bool holds(std::string_view name) const;

  // The streams in the order the table builds them.
  const std::vector<std::string>& build_order() const { return build_order_; }
  // The streams in the byte order of their names, each with its record shape
  // or none while it falls back.
  const std::map<std::string, std::optional<Shape>, std::less<>>& by_name() const { return by_name_; }
  std::size_t size() const { return by_name_.size(); }

 private:
  friend StreamTable stream_records();

  std::vector<std::string> build_order_;
  std::map<std::string, std::optional<Shape>, std::less<>> by_name_;
};

// Builds the table: every stream's record shape, in build order, compiling
// each pattern once. Called once per process, by the shape tables.
StreamTable stream_records();

}  // namespace tessary::sync::shape

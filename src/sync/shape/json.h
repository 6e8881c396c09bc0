#pragma once
// Shape values as compact JSON text, and back. The saved data keeps its stream
// records in this form, the form in which they are uploaded: a record's text
// takes a fraction of the memory of its value tree, and files hold tens of
// thousands of records.
//
// The text keeps every kind apart: an integer is written as its digits and a
// number always with a fraction or an exponent (5.0, not 5), so reading the
// text back answers the same value. Members come in the byte order of their
// keys, as objects hold them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sync/shape/value.h"

namespace tessary::sync::shape {

// Writes compact JSON into a buffer of its own, straight into its bytes: the
// buffer grows in large steps and is never cleared byte by byte, and each
// piece is copied without a call per character. Cleared, it keeps its room
// for the next text.
class JsonOut {
 public:
  JsonOut() = default;
  JsonOut(const JsonOut&) = delete;
  JsonOut& operator=(const JsonOut&) = delete;

  void clear() { at_ = buffer_.get(); }
  std::string_view view() const { return {buffer_.get(), size()}; }
  std::size_t size() const { return static_cast<std::size_t>(at_ - buffer_.get()); }
  // What was written from a mark (a size() taken before).
  std::string_view since(std::size_t mark) const { return {buffer_.get() + mark, size() - mark}; }

  void put(char c) { *room(1) = c; }
  void raw(std::string_view bytes) {
    char* at = room(bytes.size());
    for (char c : bytes) *at++ = c;
  }
  void text(std::string_view text);
  void integer(std::int64_t n);
  void number(double n);
  void value(const ShapeValue& value);

 private:
  char* room(std::size_t bytes) {
    if (static_cast<std::size_t>(end_ - at_) < bytes) grow(bytes);
    char* at = at_;
    at_ += bytes;
    return at;
  }
  // Gives back what room() took beyond `end`.
  void unused(char* end) { at_ = end; }
  void grow(std::size_t bytes);
  // A text with bytes that need escaping.
  void escaped(std::string_view text);

  std::unique_ptr<char[]> buffer_;
  char* at_ = nullptr;
  char* end_ = nullptr;
};

// Appends the value's compact JSON text.
void write_json(std::string& out, const ShapeValue& value);
std::string json_of(const ShapeValue& value);

// The value of a JSON text as write_json writes it; nothing for a text that is
// not JSON or holds a null.
std::optional<ShapeValue> value_of_json(std::string_view text);

}  // namespace tessary::sync::shape

#pragma once
// The places (line, column) that a reading's errors name, and the bytes it
// gives back as it goes. A reading that may spend its input (Spending) hands
// back the pages it has read past, so that a large file and the values read
// from it do not both stand whole at the end of the reading. An error must then
// name its place without the bytes before it: the lines of every stretch given
// back are counted as it goes, and the few bytes behind the cursor that an
// error may still name (the braces of the open constructors, the brackets of
// the keys being read) have their places taken before their stretch goes.

#include <cstddef>
#include <string_view>
#include <vector>

#include "sync/lua/reader.h"

namespace tessary::sync::lua::detail {

struct Place {
  std::size_t line = 1;
  std::size_t column = 1;
};

class Places {
 public:
  // A byte behind the cursor that an error may name while the mark lives.
  // Marks live on the reader's stack and nest.
  class Mark {
   public:
    Mark(Places& places, const char* at) noexcept : places_(places), at_(at), outer_(places.innermost_) {
      places.innermost_ = this;
    }
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
    ~Mark() { places_.innermost_ = outer_; }

   private:
    friend class Places;
    Places& places_;
    const char* at_;
    Mark* outer_;
    Place place_{};
  };

  // Without spending, nothing is given back and every place is counted from
  // the start of the input when an error asks for it.
  Places(std::string_view input, const Spending* spending) noexcept;
  Places(const Places&) = delete;
  Places& operator=(const Places&) = delete;

  // Where the reading next gives back what it has read past: the end of the
  // input, which the reader never stands at when it asks, when it never does.
  const char* next_give_back() const noexcept { return next_; }
  // Gives back the bytes before `cursor`: the reading is done with all of them
  // but the marked ones, whose places are kept.
  void give_back(const char* cursor);

  // Keeps the place of a failure at `at` while the marks still stand.
  void hold(const char* at) noexcept;
  // The place of the failure at `at`.
  Place place_of(const char* at) const noexcept;

 private:
  // The line of a byte and the offset its line starts at, counted up to `to`
  // from a known point.
  struct Count {
    std::size_t offset = 0;
    std::size_t line = 1;
    std::size_t line_start = 0;
  };
  void advance(Count& count, std::size_t to) const noexcept;
  Place place_at(Count count, std::size_t at) const noexcept;

  std::string_view input_;
  const Spending* spending_;
  const char* next_;
  // Everything before counted_.offset has been given back (or may be).
  Count counted_{};
  // Where the pages not yet given back begin.
  const char* given_;
  Mark* innermost_ = nullptr;
  std::vector<Mark*> passed_;
  // The place of the failure held, when its byte was behind counted_.
  const char* held_at_ = nullptr;
  Place held_{};
};

}  // namespace tessary::sync::lua::detail

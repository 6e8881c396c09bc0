#pragma once
// Tables of edits to a valid sample, for the record and section shapes: each
// edit changes one place of the sample and expects either the walker's exact
// breach (pointer and message) or a pass.
//
// Besides hand-written edits, every field that the reference data of a shape
// lists can be broken mechanically, once per bound: a required field removed,
// an integer, instant, number, string length or item count just outside its
// bound, a pattern missed, a map with one entry too many or a bad key, a flag
// false, an integer outside a value list (which passes). The bounds come from the reference data, not from
// the built shape, so a bound mistyped in a table breaks these edits too.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sync/shape/shape.h"

namespace tessary::sync::shape {

// How value lists are walked: advisory for saved data, binding for the inbox.
enum class Values : bool { advisory, enforced };

// One member of the sample set to a value, or removed (`to` empty).
struct Change {
  std::string at;  // JSON Pointer
  std::optional<nlohmann::json> to;
};

struct Edit {
  std::vector<Change> changes;
  Breach breach;     // pointer empty: the edited sample passes
  std::string name;  // what the edit shows, for failure messages
};

// The member at `at` set to the value of a JSON text.
Change put(std::string at, std::string json);
// The member at `at` removed.
Change cut(std::string at);

// One change, expecting the breach; with no pointer, expecting a pass.
Edit set(std::string at, std::string json, std::string pointer = {}, std::string message = {});
Edit drop(std::string at, std::string pointer = {}, std::string message = {});
// Several changes at once.
Edit changes(std::vector<Change> changes, std::string pointer = {}, std::string message = {});

// A JSON list of n copies of the JSON text `item`, for edits at an array's bound.
std::string json_list(std::size_t n, const std::string& item);

// The sample passes whole: the answer is the sample itself.
void expect_passes_whole(const Shape& shape, const nlohmann::json& sample, Values values = Values::advisory);
// Each edit, applied alone to the sample, answers what it expects.
void expect_edits(const Shape& shape, const nlohmann::json& sample, const std::vector<Edit>& edits,
                  Values values = Values::advisory);

// The edits that break each bound of each node listed for `label` in the
// reference data file (tests/data/shapes/<file>), applied to the sample. Every
// field listed must be present in the sample (in one item of a list at least),
// so that none goes untested.
// White space around a string counts only when the string is untrimmed, and a
// word outside a value list is refused only when the lists are enforced.
std::vector<Edit> bound_edits(const std::string& file, const std::string& label, const nlohmann::json& sample,
                              Values values = Values::advisory);

// The same edits over several samples of one shape, for shapes whose rules
// keep some fields apart so that no one sample can hold them all: each node
// is broken in the first sample that holds it, and each sample's edits are
// checked against it. Every node listed must be held by one of the samples.
void expect_bound_edits(const Shape& shape, const std::string& file, const std::string& label,
                        const std::vector<nlohmann::json>& samples, Values values = Values::advisory);

}  // namespace tessary::sync::shape

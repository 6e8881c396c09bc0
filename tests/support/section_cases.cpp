#include "support/section_cases.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "support/shape_json.h"
#include "sync/shape/regex.h"

namespace tessary::sync::shape {
namespace {

using Json = nlohmann::json;

std::string root_pointer(const std::string& pointer) { return pointer.empty() ? "/" : pointer; }

ShapeValue value_of(const Json& json) { return json_value(json.dump()); }

// One line of the reference data: path, required, kind and its parameters.
struct Node {
  std::string path;  // after the label: ".guild.name", ".bags[].bag", ".weeks{}.maps"
  std::string required;
  std::string kind;
  std::vector<std::string> params;  // the kind's words after the kind
};

// The words after the kind. A pattern may hold spaces: "pattern=" and "keys="
// take the text up to the next parameter that may follow them.
std::vector<std::string> params_of(std::string rest) {
  std::vector<std::string> params;
  for (const std::string_view key : {"pattern=", "keys="}) {
    const std::size_t at = rest.find(std::string(" ") + std::string(key));
    if (at == std::string::npos) continue;
    std::size_t end = rest.size();
    for (const char* next : {" values=", " untrimmed", " keylen=", " entries="})
      end = std::min(end, rest.find(next, at + 1));
    params.push_back(rest.substr(at + 1, end - at - 1));
    rest.erase(at, end - at);
  }
  std::istringstream words(rest);
  for (std::string word; words >> word;) params.push_back(word);
  return params;
}

std::vector<Node> reference_nodes(const std::string& file, const std::string& label) {
  std::ifstream in(std::string(TESSARY_SOURCE_DIR) + "/tests/data/shapes/" + file);
  EXPECT_TRUE(in) << file;
  std::vector<Node> nodes;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    Node node;
    words >> node.path >> node.required >> node.kind;
    if (node.path.rfind(label, 0) != 0 || node.required == "rule") continue;
    node.path.erase(0, label.size());
    if (!node.path.empty() && node.path[0] != '.' && node.path[0] != '[' && node.path[0] != '{') continue;
    std::string rest;
    std::getline(words, rest);
    node.params = params_of(rest);
    nodes.push_back(std::move(node));
  }
  EXPECT_FALSE(nodes.empty()) << label << " has no reference data";
  return nodes;
}

// Where a reference path lies in the sample: the JSON Pointer of the node and
// of its parent, the field's name, and the node; null when the sample lacks it.
// The first item of an array (member of a map) that holds the rest of the path
// stands for every one, so that fields which exclude each other can each be
// shown in an item of their own.
struct Place {
  std::string pointer;
  std::string parent;
  std::string name;
  const Json* node = nullptr;
};

Place locate_from(const Json& node, const Place& here, const std::string& path, std::size_t i) {
  if (i == path.size()) return Place{here.pointer, here.parent, here.name, &node};
  const bool items = path.compare(i, 2, "[]") == 0;
  if (items || path.compare(i, 2, "{}") == 0) {
    if (items ? !node.is_array() : !node.is_object()) return {};
    std::size_t index = 0;
    for (auto it = node.begin(); it != node.end(); ++it, ++index) {
      const std::string pointer =
          items ? child_pointer(here.pointer, index) : child_pointer(here.pointer, it.key());
      const Place found = locate_from(*it, Place{pointer, here.pointer, here.name}, path, i + 2);
      if (found.node != nullptr) return found;
    }
    return {};
  }
  const std::size_t end = path.find_first_of(".[{", i + 1);
  const std::string name = path.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
  if (!node.is_object() || !node.contains(name)) return {};
  return locate_from(node.at(name), Place{child_pointer(here.pointer, name), here.pointer, name}, path,
                     end == std::string::npos ? path.size() : end);
}

Place locate(const Json& sample, const std::string& path) { return locate_from(sample, Place{}, path, 0); }

// "a..b" (b may be empty) as two numbers; an empty maximum is none.
std::pair<long long, std::optional<long long>> span_of(const std::string& text) {
  const std::size_t dots = text.find("..");
  const std::string max = text.substr(dots + 2);
  return {std::stoll(text.substr(0, dots)), max.empty() ? std::nullopt : std::optional(std::stoll(max))};
}

std::optional<std::string> param(const Node& node, std::string_view key) {
  for (const std::string& p : node.params) {
    if (p.rfind(std::string(key) + "=", 0) == 0) return p.substr(key.size() + 1);
  }
  return std::nullopt;
}

bool has_param(const Node& node, std::string_view word) {
  return std::find(node.params.begin(), node.params.end(), word) != node.params.end();
}

// The first of the candidates that the pattern does not match, each repeated
// up to min_length characters so that a string's lower bound lets it reach
// the pattern.
std::string unmatched(const std::string& pattern, std::initializer_list<const char*> candidates,
                      std::size_t min_length = 0) {
  const auto regex = Regex::shared(pattern);
  EXPECT_NE(regex, nullptr) << pattern;
  for (const char* candidate : candidates) {
    std::string text = candidate;
    while (!text.empty() && text.size() < min_length) text += candidate;
    if (regex != nullptr && !regex->matches(text)) return text;
  }
  ADD_FAILURE() << "no text to miss " << pattern;
  return {};
}

Edit one(const std::string& at, std::optional<Json> to, Breach breach, std::string name) {
  return Edit{{Change{at, std::move(to)}}, std::move(breach), std::move(name)};
}

void add_node_edits(const Node& node, const Place& at, Values values, std::vector<Edit>& edits) {
  const auto refuse = [&](Json to, const std::string& message) {
    edits.push_back(one(at.pointer, std::move(to), {root_pointer(at.pointer), message}, node.path));
  };
  if (node.required == "required") {
    edits.push_back(one(at.pointer, std::nullopt,
                        {root_pointer(at.parent), fmt::format("the required field {} is missing", at.name)},
                        node.path + " removed"));
  }
  if (node.kind == "integer" && node.params.size() == 1 && node.params[0].find("..") != std::string::npos) {
    const auto [min, max] = span_of(node.params[0]);
    refuse(min - 1, "an integer outside its bound");
    refuse(*max + 1, "an integer outside its bound");
  } else if (node.kind == "integer") {
    long long above = 0;
    std::istringstream listed(param(node, "values").value());
    for (std::string value; std::getline(listed, value, '|');) above = std::max(above, std::stoll(value) + 1);
    if (values == Values::enforced) {
      refuse(above, "an integer that is not one of its values");
    } else {
      // Value lists are not binding on saved data: an integer outside one passes.
      edits.push_back(one(at.pointer, Json(above), {}, node.path + " values"));
    }
  } else if (node.kind == "instant") {
    refuse(kFirstInstant - 1, "not an instant in epoch seconds");
    refuse(kLastInstant + 1, "not an instant in epoch seconds");
  } else if (node.kind == "number") {
    const std::string& range = node.params.at(0);
    const std::size_t comma = range.find(',');
    const double min = std::stod(range.substr(1, comma - 1));
    const std::string max = range.substr(comma + 1, range.size() - comma - 2);
    refuse(range[0] == '(' ? min : min - 0.5, "a number outside its bound");
    if (max != "inf") refuse(std::stod(max) + 0.5, "a number outside its bound");
  } else if (node.kind == "string") {
    const bool untrimmed = has_param(node, "untrimmed");
    const bool free_text = !param(node, "pattern") && !param(node, "values");
    // Spaces around a text are refused only by an untrimmed string. That a
    // trimmed one lets them through is not shown here: the walker answers the
    // text with its spaces, and a rule that compares texts may then refuse it.
    const auto spaced = [&](Json to, const std::string& message) {
      if (untrimmed) refuse(std::move(to), message);
    };
    std::size_t min_length = 0;
    if (const auto len = param(node, "len")) {
      const auto [min, max] = span_of(*len);
      min_length = static_cast<std::size_t>(min);
      if (min > 0) refuse("", "a string outside its bound");
      if (max) refuse(std::string(*max + 1, 'x'), "a string outside its bound");
      // Only an untrimmed string counts the spaces around it.
      if (free_text && min > 0) {
        if (untrimmed) {
          edits.push_back(one(at.pointer, Json(std::string(min, ' ')), {}, node.path + " untrimmed"));
        } else {
          refuse(std::string(min, ' '), "a string outside its bound");
        }
      }
      if (free_text && max) spaced(" " + std::string(*max, 'x') + " ", "a string outside its bound");
    }
    if (const auto pattern = param(node, "pattern")) {
      refuse(unmatched(*pattern, {"!", "|", "A", "a", "/", ""}, min_length),
             "a string that does not match its pattern");
      const auto regex = Regex::shared(*pattern);
      if (regex == nullptr) return;
      const std::string padded = at.node->is_string() ? " " + at.node->get<std::string>() : "";
      if (!padded.empty() && !regex->matches(padded)) {
        spaced(padded, "a string that does not match its pattern");
      } else if (!padded.empty() && untrimmed) {
        edits.push_back(one(at.pointer, Json(padded), {}, node.path + " spaces kept"));
      }
    }
    if (param(node, "values")) {
      if (values == Values::enforced) {
        refuse("not-a-listed-word", "a string that is not one of its values");
        if (at.node->is_string())
          spaced(" " + at.node->get<std::string>(), "a string that is not one of its values");
      } else {
        // Value lists are not binding on saved data: a word outside one passes.
        edits.push_back(one(at.pointer, Json("not-a-listed-word"), {}, node.path + " values"));
      }
    }
  } else if (node.kind == "boolean") {
    refuse("true", "not a boolean");
  } else if (node.kind == "flag") {
    refuse(false, "present other than as true");
  } else if (node.kind == "any") {
    edits.push_back(one(at.pointer, Json::parse(R"({"anything":[1,"x"]})"), {}, node.path + " any"));
  } else if (node.kind == "array") {
    const Json& first = at.node->at(0);
    if (const auto items = param(node, "items")) {
      const auto [min, max] = span_of(*items);
      if (min > 0) refuse(Json::array(), "an array outside its bound");
      if (max) refuse(Json(std::vector<Json>(*max + 1, first)), "an array outside its bound");
    }
    if (has_param(node, "distinct")) refuse(Json::array({first, first}), "an array with a repeated element");
  } else if (node.kind == "map") {
    const Json& first = at.node->begin().value();
    const std::string keys = param(node, "keys").value();
    Json bad_key = *at.node;
    bad_key[unmatched(keys, {"!", ""})] = first;
    refuse(bad_key, "a map key that does not match its pattern");
    if (const auto keylen = param(node, "keylen")) {
      // The first key made one character too long by repeating its last one;
      // only when the longer key still matches, so that its length is tested.
      std::string long_key = at.node->begin().key();
      if (!long_key.empty() && static_cast<unsigned char>(long_key.back()) < 0x80) {
        long_key.resize(std::stoull(*keylen) + 1, long_key.back());
        if (Regex::shared(keys)->matches(long_key)) {
          Json too_long = *at.node;
          too_long[long_key] = first;
          refuse(too_long, "a map key that does not match its pattern");
        }
      }
    }
    if (const auto entries = param(node, "entries")) {
      Json many = Json::object();
      for (long long k = 0; k <= std::stoll(*entries); ++k) many[fmt::format("k{}", k)] = first;
      refuse(many, "a map outside its bound");
    }
  }
}

// The edits of every node listed for the label, each made in the first sample
// that holds the node.
std::vector<std::vector<Edit>> edits_per_sample(const std::string& file, const std::string& label,
                                                const std::vector<Json>& samples, Values values) {
  std::vector<std::vector<Edit>> edits(samples.size());
  for (const Node& node : reference_nodes(file, label)) {
    // A one-of's alternatives are tested by hand: a value outside one
    // alternative's bound may well fit another.
    if (node.path.empty() || node.path.find('|') != std::string::npos) continue;
    bool placed = false;
    for (std::size_t i = 0; i < samples.size() && !placed; ++i) {
      const Place at = locate(samples[i], node.path);
      if (at.node == nullptr) continue;
      add_node_edits(node, at, values, edits[i]);
      placed = true;
    }
    // What a field of any kind holds never reaches the answer, so a sample
    // that passes whole cannot hold it; it is added by its edit instead.
    for (std::size_t i = 0; i < samples.size() && !placed && node.kind == "any"; ++i) {
      const std::size_t dot = node.path.rfind('.');
      const Place parent = locate(samples[i], node.path.substr(0, dot));
      if (parent.node == nullptr) continue;
      Place at;
      at.name = node.path.substr(dot + 1);
      at.pointer = child_pointer(parent.pointer, at.name);
      at.parent = parent.pointer;
      add_node_edits(node, at, values, edits[i]);
      placed = true;
    }
    if (!placed) ADD_FAILURE() << "no sample of " << label << " holds " << node.path;
  }
  return edits;
}

}  // namespace

Change put(std::string at, std::string json) { return Change{std::move(at), Json::parse(json)}; }

Change cut(std::string at) { return Change{std::move(at), std::nullopt}; }

Edit set(std::string at, std::string json, std::string pointer, std::string message) {
  return changes({put(std::move(at), std::move(json))}, std::move(pointer), std::move(message));
}

Edit drop(std::string at, std::string pointer, std::string message) {
  return changes({cut(std::move(at))}, std::move(pointer), std::move(message));
}

Edit changes(std::vector<Change> changes, std::string pointer, std::string message) {
  return Edit{std::move(changes), {std::move(pointer), std::move(message)}, {}};
}

std::string json_list(std::size_t n, const std::string& item) {
  std::string list = "[";
  for (std::size_t i = 0; i < n; ++i) list += (i == 0 ? "" : ",") + item;
  return list + "]";
}

void expect_passes_whole(const Shape& shape, const nlohmann::json& sample, Values values) {
  const auto answer = check(value_of(sample), shape, "", values == Values::enforced);
  ASSERT_TRUE(answer.ok()) << answer.error().pointer << " " << answer.error().message;
  EXPECT_EQ(json_text(*answer), json_text(value_of(sample)));
}

void expect_edits(const Shape& shape, const nlohmann::json& sample, const std::vector<Edit>& edits,
                  Values values) {
  for (const Edit& edit : edits) {
    std::string described;
    for (const Change& c : edit.changes) {
      std::string to = c.to ? "= " + c.to->dump() : "removed";
      if (to.size() > 100) to = to.substr(0, 100) + "...";
      described += fmt::format(" {} {}", c.at.size() > 100 ? c.at.substr(0, 100) + "..." : c.at, to);
    }
    SCOPED_TRACE(edit.name + described);
    Json edited = sample;
    for (const Change& c : edit.changes) {
      const Json::json_pointer at(c.at);
      if (c.to) {
        edited[at] = *c.to;
      } else {
        Json& parent = edited.at(at.parent_pointer());
        ASSERT_TRUE(parent.is_object());
        ASSERT_EQ(parent.erase(at.back()), 1u) << "nothing to remove";
      }
    }
    const auto answer = check(value_of(edited), shape, "", values == Values::enforced);
    if (edit.breach.pointer.empty()) {
      EXPECT_TRUE(answer.ok()) << answer.error().pointer << " " << answer.error().message;
    } else if (answer.ok()) {
      ADD_FAILURE() << "passed: " << json_text(*answer);
    } else {
      EXPECT_EQ(answer.error(), edit.breach);
    }
  }
}

std::vector<Edit> bound_edits(const std::string& file, const std::string& label, const nlohmann::json& sample,
                              Values values) {
  return edits_per_sample(file, label, {sample}, values).front();
}

void expect_bound_edits(const Shape& shape, const std::string& file, const std::string& label,
                        const std::vector<nlohmann::json>& samples, Values values) {
  const std::vector<std::vector<Edit>> edits = edits_per_sample(file, label, samples, values);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(fmt::format("sample {}", i));
    expect_edits(shape, samples[i], edits[i], values);
  }
}

}  // namespace tessary::sync::shape

/*
 * Writes a shape as text, one line per node, and compares such text with a reference file.
 * dump_shape starts a Dumper at the root; its node method writes the line that describe builds,
 * then calls itself for whatever the shape holds, gathering node lines and rule lines apart.
 * expect_same_as_reference splits both the dump and the file into blocks by leading label, checks
 * that the labels agree, and only then compares block by block. A change to the wording built here
 * must be matched in the reference files.
 */
#include "support/shape_dump.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace tessary::sync::shape {
namespace {

// A max of 0 stands for no upper bound and leaves the end open: span(3, 0) gives "3..", span(1,
// 256) gives "1..256".
std::string span(std::size_t min, std::size_t max) {
  return max == 0 ? fmt::format("{}..", min) : fmt::format("{}..{}", min, max);
}

// The kind comes first; optional limits are added only when set, so a string without any is just
// "string". What an object, array, map or one-of holds gets lines of its own from Dumper::node.
std::string describe(const Shape& shape) {
  std::vector<std::string> parts;
  switch (shape.kind()) {
    case ShapeKind::string: {
      const StringShape& s = *shape.as<StringShape>();
      parts.push_back("string");
      if (s.min_length != 0 || s.max_length != 0) parts.push_back("len=" + span(s.min_length, s.max_length));
      if (s.pattern) parts.push_back("pattern=" + s.pattern->pattern());
      if (!s.values.empty()) parts.push_back(fmt::format("values={}", fmt::join(s.values, "|")));
      if (!s.trimmed) parts.push_back("untrimmed");
      break;
    }
    case ShapeKind::integer: {
      const IntegerShape& s = *shape.as<IntegerShape>();
      parts.push_back(fmt::format("integer {}..{}", s.minimum, s.maximum));
      break;
    }
    case ShapeKind::integer_values:
      parts.push_back(
          fmt::format("integer values={}", fmt::join(shape.as<IntegerValuesShape>()->values, "|")));
      break;
    case ShapeKind::instant:
      parts.push_back("instant");
      break;
    case ShapeKind::number: {
      const NumberShape& s = *shape.as<NumberShape>();
      // The bracket shows whether the minimum itself is allowed: an exclusive minimum of 0 with
      // maximum 1 gives "number (0,1]".
      parts.push_back(fmt::format("number {}{},{}]", s.minimum_exclusive ? '(' : '[', s.minimum, s.maximum));
      break;
    }
    case ShapeKind::boolean:
      parts.push_back("boolean");
      break;
    case ShapeKind::flag:
      parts.push_back("flag");
      break;
    case ShapeKind::one_of:
      parts.push_back("one_of");
      break;
    case ShapeKind::any:
      parts.push_back("any");
      break;
    case ShapeKind::object: {
      const ObjectShape& s = *shape.as<ObjectShape>();
      parts.push_back("object");
      if (s.min_known_fields != 0) parts.push_back(fmt::format("min_known={}", s.min_known_fields));
      break;
    }
    case ShapeKind::array: {
      const ArrayShape& s = *shape.as<ArrayShape>();
      parts.push_back("array");
      if (s.min_items != 0 || s.max_items != 0) parts.push_back("items=" + span(s.min_items, s.max_items));
      if (s.distinct_items) parts.push_back("distinct");
      break;
    }
    case ShapeKind::map: {
      const MapShape& s = *shape.as<MapShape>();
      parts.push_back("map keys=" + s.key_pattern->pattern());
      if (s.max_key_length != 0) parts.push_back(fmt::format("keylen={}", s.max_key_length));
      if (s.max_entries != 0) parts.push_back(fmt::format("entries={}", s.max_entries));
      break;
    }
  }
  return fmt::format("{}", fmt::join(parts, " "));
}

struct Dumper {
  std::string nodes;
  std::string rules;

  void node(const Shape& shape, const std::string& path, std::string_view required) {
    nodes += fmt::format("{} {} {}\n", path, required, describe(shape));
    if (const auto* s = shape.as<ObjectShape>()) {
      for (const ShapeField& f : s->fields)
        node(f.shape, path + "." + f.name, f.required ? "required" : "optional");
      // Runs after the fields have been walked, so the rules of a nested object are written before
      // those of the object around it.
      for (const Rule& rule : s->rules) rules += fmt::format("{} rule {}\n", path, rule.name());
    } else if (const auto* a = shape.as<ArrayShape>()) {
      node(*a->element, path + "[]", "-");
    } else if (const auto* m = shape.as<MapShape>()) {
      node(*m->value, path + "{}", "-");
    } else if (const auto* o = shape.as<OneOfShape>()) {
      for (std::size_t i = 0; i < o->alternatives.size(); ++i)
        node(o->alternatives[i], fmt::format("{}|{}", path, i), "-");
    }
  }
};

// The lines of each shape, by the label its lines begin with, in file order.
using Blocks = std::vector<std::pair<std::string, std::string>>;

Blocks blocks_of(const std::string& text) {
  Blocks blocks;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The label ends at the first ".", "[", "{" or space, so "identity.guild.name required" falls
    // under "identity". Only neighbouring lines are merged: a label that returns after another one
    // opens a second block.
    const std::string label = line.substr(0, line.find_first_of(".[{ "));
    if (blocks.empty() || blocks.back().first != label) blocks.emplace_back(label, "");
    // getline drops the line end; putting it back on each line lets a file without a final one
    // compare equal.
    blocks.back().second += line + "\n";
  }
  return blocks;
}

}  // namespace

std::string dump_shape(const Shape& shape, std::string_view label) {
  Dumper d;
  d.node(shape, std::string(label), "-");
  return d.nodes + d.rules;
}

void expect_same_as_reference(const std::string& dump, const std::string& file) {
  std::ifstream in(std::string(TESSARY_SOURCE_DIR) + "/tests/data/shapes/" + file);
  ASSERT_TRUE(in) << file;
  std::stringstream text;
  text << in.rdbuf();
  const Blocks built = blocks_of(dump);
  const Blocks reference = blocks_of(text.str());
  std::vector<std::string> built_labels, reference_labels;
  for (const auto& [label, lines] : built) built_labels.push_back(label);
  for (const auto& [label, lines] : reference) reference_labels.push_back(label);
  // Stops here when the labels differ, since the loop below indexes both lists by the same i and
  // needs them equally long.
  ASSERT_EQ(built_labels, reference_labels);
  for (std::size_t i = 0; i < built.size(); ++i) EXPECT_EQ(built[i].second, reference[i].second);
}

}  // namespace tessary::sync::shape

#pragma once
// A shape written out one node a line, to compare built shapes with reference
// data: path, whether the field is required, kind, and the kind's parameters.
//
//   identity.guild optional object
//   identity.guild.name required string len=1..256
//   inventory.bags[] - object
//   presence.names required map keys=^(m[1-9][0-9]*|z:.+|other)$ keylen=260
//   location.lastSeen rule rule_together(x, y)
//
// A field's path is its object's path, ".", its name; an array's element is
// "[]" after the array's path and a map's value "{}" after the map's; the
// alternatives of a one-of are "|0", "|1", ... The rules of every object come
// after all the nodes, in the order the objects are met.

#include <string>
#include <string_view>

#include "sync/shape/shape.h"

namespace tessary::sync::shape {

std::string dump_shape(const Shape& shape, std::string_view label);

// The dump equals the reference data file (tests/data/shapes/<file>): the same
// shapes in the same order, each with the same lines. Compared shape by shape,
// so that a slip shows as the few lines that differ.
void expect_same_as_reference(const std::string& dump, const std::string& file);

}  // namespace tessary::sync::shape

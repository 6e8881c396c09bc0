/*
 * Builds sample stream records and runs the shared shape checks on them. Header values are laid
 * over the caller's fields, so a header name among those fields is overwritten.
 */
#include "support/stream_cases.h"

#include <gtest/gtest.h>

#include <string>

namespace tessary::sync::shape {

const StreamTable& test_stream_table() {
  static const StreamTable table = stream_records();
  return table;
}

const Shape& stream_shape(std::string_view name) {
  if (const Shape* shape = test_stream_table().find(name)) return *shape;
  ADD_FAILURE() << name << " has no record shape of its own";
  // Static, because the caller gets a reference; the test has already failed and can go on with
  // this shape.
  static const Shape nothing = object();
  return nothing;
}

nlohmann::json record_fixed_header(std::string_view stream, std::string_view fields) {
  nlohmann::json sample = nlohmann::json::parse(fields);
  sample["id"] = std::string(stream) + ":0123456789abcdef";
  sample["seq"] = 41;
  sample["at"] = 1767225600;
  sample["by"] = "Player-4395-0ABC1234";
  return sample;
}

nlohmann::json record(std::string_view stream, std::string_view fields) {
  nlohmann::json sample = record_fixed_header(stream, fields);
  // These bounds lie 600 seconds either side of the `at` set in record_fixed_header; they and the
  // bucket must move with it.
  sample["atMin"] = 1767225000;
  sample["atMax"] = 1767226200;
  sample["keyHash"] = "9f86d081884c7d65";
  sample["bucket"] = 490896;  // floor(at / 3600)
  sample["occurrence"] = 1;
  return sample;
}

void expect_stream_samples(std::string_view stream, const std::vector<nlohmann::json>& samples) {
  const std::string label(stream);
  // Unedited samples must pass, or a breach could not be put down to an edit.
  for (const nlohmann::json& sample : samples) expect_passes_whole(stream_shape(stream), sample);
  expect_bound_edits(stream_shape(stream), "streams.txt", label, samples);
}

}  // namespace tessary::sync::shape

#pragma once
// Samples of stream records for the tables of edits in section_cases.h: the
// stream table built once, a record of a stream with its header, and the
// checks that every stream's test makes.

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "support/section_cases.h"
#include "sync/shape/streams/stream_table.h"

namespace tessary::sync::shape {

// The stream table, built once for all tests.
const StreamTable& test_stream_table();
// The stream's own record shape; a stream without one fails the test.
const Shape& stream_shape(std::string_view name);

// A record of the stream: all nine header fields, then the fields of the
// JSON object text.
nlohmann::json record(std::string_view stream, std::string_view fields);
// The same with only the four header fields that every record carries.
nlohmann::json record_fixed_header(std::string_view stream, std::string_view fields);

// Each sample passes whole, and every bound that the reference data lists for
// the stream, broken once in a sample that holds it, answers its breach.
void expect_stream_samples(std::string_view stream, const std::vector<nlohmann::json>& samples);

}  // namespace tessary::sync::shape

// What a shared folder receives of the guild's data.

#include "sync/inbox/select.h"

#include <gtest/gtest.h>

#include "support/inbox_json.h"

namespace tessary::sync::inbox {
namespace {

// Every row is parsed, passed through select_datasets and written back as text, so a match covers
// the order of names, repeated names and values that must pass unchanged. A name is removed only
// where the value around it has the expected shape: "note" goes from objects inside an
// officerAwards list, but stays when officerAwards is itself an object. Entries of such a list
// that are not objects, like the 5, are kept in place.
TEST(InboxSelectTest, WhatASharedFolderReceives) {
  const struct {
    const char* datasets;
    // Compared character by character with what json_text writes, so an expected text has no
    // spaces and keeps its names in input order.
    const char* selected;
  } cases[] = {
      {R"({"sims":[1],"notes":{},"personal":2,"item_sims":null,"mains":{"a":1}})", R"({"mains":{"a":1}})"},
      {R"({"roster":[1],"sims":[2],"roster":[3]})", R"({"roster":[1],"roster":[3]})"},
      {R"({"accolades":{"progress":1,"a":2,"progress":3}})", R"({"accolades":{"a":2}})"},
      {R"({"accolades":{"officerAwards":[{"note":"n","by":"x","note":"m"},5,{"b":1}]}})",
       R"({"accolades":{"officerAwards":[{"by":"x"},5,{"b":1}]}})"},
      {R"({"accolades":{"officerAwards":{"note":"kept: not a list"}}})",
       R"({"accolades":{"officerAwards":{"note":"kept: not a list"}}})"},
      {R"({"accolades":[{"progress":1}]})", R"({"accolades":[{"progress":1}]})"},
      {R"({"polls":{"polls":[{"voted":true,"q":"?"}],"voted":1}})",
       R"({"polls":{"polls":[{"q":"?"}],"voted":1}})"},
      {R"({"polls":{"polls":{"voted":true}}})", R"({"polls":{"polls":{"voted":true}}})"},
      {R"({"profiles":{"profiles":{"m1":{"officer":"x","name":"A"},"m2":3},"officer":1}})",
       R"({"profiles":{"profiles":{"m1":{"name":"A"},"m2":3},"officer":1}})"},
      {R"({"profiles":{"profiles":[{"officer":"x"}]}})", R"({"profiles":{"profiles":[{"officer":"x"}]}})"},
      // Each entry of a repeated name is filtered: the game keeps the last.
      {R"({"accolades":{"officerAwards":[{"note":"a"}],"officerAwards":[{"note":"b"}]}})",
       R"({"accolades":{"officerAwards":[{}],"officerAwards":[{}]}})"},
      {R"({"polls":{"polls":[],"polls":[{"voted":1}]},"profiles":{"profiles":{},"profiles":{"m":{"officer":1}}}})",
       R"({"polls":{"polls":[],"polls":[{}]},"profiles":{"profiles":{},"profiles":{"m":{}}}})"},
      // Only the named datasets are touched.
      {R"({"other":{"progress":1,"officerAwards":[{"note":1}]}})",
       R"({"other":{"progress":1,"officerAwards":[{"note":1}]}})"},
      {"{}", "{}"},
  };
  for (const auto& c : cases) {
    // Kept in a named value because if_object points into it. The pointer is used without a check,
    // so every row must be a JSON object, "{}" at the least.
    const JsonValue datasets = inbox_json(c.datasets);
    EXPECT_EQ(json_text(JsonValue(select_datasets(*datasets.if_object()))), c.selected) << c.datasets;
    // Parses the row again for an untouched copy to compare with, which would show a selection
    // that removed entries from its input.
    EXPECT_EQ(json_text(datasets), json_text(inbox_json(c.datasets)))
        << "the datasets given stay as they were";
  }
}

}  // namespace
}  // namespace tessary::sync::inbox

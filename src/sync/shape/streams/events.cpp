// Guild events and the replies to them, and looking-for-group posts and the
// sign-ups to them. Each table reads one line per field.

#include "sync/shape/header.h"
#include "sync/shape/rules.h"
#include "sync/shape/streams/records.h"

namespace tessary::sync::shape {
namespace {

// The id of an event or a post: letters and digits only.
constexpr std::string_view kPlainId = "^[A-Za-z0-9]{1,64}$";
// A word that may also hold "_" and "-": an entry or a community.
constexpr std::string_view kSlug = "^[A-Za-z0-9_-]{1,64}$";

}  // namespace

// Taking back a reply is itself a response, "withdrawn", rather than a separate op, so each reply
// has the same two required fields and no rule across fields is needed.
Shape rsvp_record() {
  return record_header(
      {}, character_ref({
              field("eventId", pattern_string(kPlainId)),
              field("response", string().one_of({"accepted", "tentative", "declined", "withdrawn"})),
              opt("relayed", flag()),
          }));
}

// A "create" describes the event and needs at least a type, a title and a start; "approve" and
// "decline" only point at an existing eventId. Their two forbidden lists are the same and name
// each optional field of the table, so a new optional field has to be added to both lists to stay
// out of decisions.
Shape event_post_record() {
  // The fields that "create" needs are optional here because the table applies to all three values
  // of op; making title required, for example, would turn away each "approve" and "decline", which
  // may not have one. When a link is given its url is required, while its label may be missing.
  return record_header(
             {}, character_ref({
                     field("eventId", pattern_string(kPlainId)),
                     field("op", string().one_of({"create", "approve", "decline"})),
                     opt("type", string().one_of({"blood_on_the_clocktower", "game_night", "watch_party",
                                                  "fantasy_draft", "general"})),
                     opt("title", string(1, 80)),
                     opt("startsAt", instant()),
                     opt("endsAt", instant()),
                     opt("description", string(1, 500)),
                     opt("link", object({
                                     // No white space, and no "|", which the game reads as an escape.
                                     field("url", pattern_string("^https://[^\\s|]+$", 500)),
                                     opt("label", string(1, 60)),
                                 })),
                     opt("community", pattern_string(kSlug)),
                 }))
      .rule(rule_value_requires("op", {{"create", {"type", "title", "startsAt"}}}))
      .rule(rule_value_forbids(
          "op", {
                    {"approve", {"type", "title", "description", "startsAt", "endsAt", "link", "community"}},
                    {"decline", {"type", "title", "description", "startsAt", "endsAt", "link", "community"}},
                }));
}

// An "update" has the same required fields as a "create", so it must state entry, expiresAt, size
// and roles again even if only one of them changed. A "close" has just postId and op from this
// table: its forbidden list names all the optional fields and must grow with them.
Shape lfg_post_record() {
  // If roles is given, all three counts must be in it, and a role with no places is written as 0.
  // A post of size 5 could have tank 1, healer 1 and dps 3. The itemIds list takes up to five ids
  // without repeats, so 100 and 200 pass together but 100 twice does not.
  return record_header({}, character_ref({
                               field("postId", pattern_string(kPlainId)),
                               field("op", string().one_of({"create", "update", "close"})),
                               opt("entry", pattern_string(kSlug)),
                               opt("title", string(1, 60)),
                               opt("startsAt", instant()),
                               opt("expiresAt", instant()),
                               opt("size", integer(2, 40)),
                               opt("roles", object({
                                                field("tank", integer(0, 40)),
                                                field("healer", integer(0, 40)),
                                                field("dps", integer(0, 40)),
                                            })),
                               opt("runs", integer(1, 10)),
                               opt("posterRole", string().one_of({"tank", "healer", "dps"})),
                               opt("lookingFor", string(1, 120)),
                               opt("itemIds", array(integer(1, 9999999)).max(5).distinct()),
                           }))
      .rule(rule_value_requires("op",
                                {
                                    {"create", {"entry", "expiresAt", "size", "roles"}},
                                    {"update", {"entry", "expiresAt", "size", "roles"}},
                                }))
      .rule(rule_value_forbids("op", {{"close",
                                       {"entry", "title", "startsAt", "expiresAt", "size", "roles", "runs",
                                        "posterRole", "lookingFor", "itemIds"}}}));
}

// Joining needs a role; withdrawing does not, though a role or relayed may still be sent with it.
// The needs and the late mark belong to a "join" alone. Since needItemId requires needToo, a
// "join" with role "dps" and needItemId 50000 fails until needToo is there as well, whereas
// needToo without an item id is fine.
Shape lfg_signup_record() {
  return record_header({}, character_ref({
                               field("postId", pattern_string(kPlainId)),
                               field("op", string().one_of({"join", "withdraw"})),
                               opt("role", string().one_of({"tank", "healer", "dps"})),
                               opt("needToo", flag()),
                               opt("late", flag()),
                               opt("needItemId", integer(1, 9999999)),
                               opt("relayed", flag()),
                           }))
      .rule(rule_value_requires("op", {{"join", {"role"}}}))
      .rule(rule_value_forbids("op", {{"withdraw", {"needToo", "needItemId", "late"}}}))
      .rule(rule_requires("needItemId", {"needToo"}));
}

}  // namespace tessary::sync::shape

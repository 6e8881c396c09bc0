// Accolades: those awarded to a member and taken back, those the addon
// detected, and the steps of a claim attested by others. Every person named
// is a name with an optional player GUID. Each table reads one line per field.

#include "sync/shape/header.h"
#include "sync/shape/rules.h"
#include "sync/shape/streams/records.h"

namespace tessary::sync::shape {
namespace {

// An accolade that an award or a claim names.
constexpr std::string_view kAccoladeId = "^[a-z0-9][a-z0-9_-]{0,63}$";

}  // namespace

// An award and its revocation share one shape, told apart by op. Since revokedBy is optional in
// the table, the two rules after it decide: "revoke" has to bring revokedBy and "award" may not.
// The other fields are the same for both, so a revocation still carries awardedBy and awardedAt.
Shape accolade_award_record() {
  // The list of characters may be left out, but once there it holds 1 to 10 different names, so an
  // empty list or the same name twice is a breach. The automatic field is a flag: it is true or
  // absent, and false is refused. A note of spaces alone is tested as 0 characters and misses the
  // minimum of 1.
  return record_header({}, character_ref({
                               field("op", string().one_of({"award", "revoke"})),
                               field("awardId", pattern_string(kHash16)),
                               field("accoladeId", pattern_string(kAccoladeId)),
                               field("member", named_guid()),
                               opt("characters", array(string(1, 64), 1, 10).distinct()),
                               field("awardedBy", named_guid()),
                               field("awardedAt", instant()),
                               opt("note", string(1, 200)),
                               opt("revokedBy", named_guid()),
                               opt("automatic", flag()),
                           }))
      .rule(rule_value_requires("op", {{"revoke", {"revokedBy"}}}))
      .rule(rule_value_forbids("op", {{"award", {"revokedBy"}}}));
}

// The accolades the addon can detect are a closed list, not a pattern.
Shape accolade_detect_record() {
  // With values enforced, a new accolade has to be added to this list before its records pass;
  // without, the list is not binding, and string() sets no length or pattern of its own. A goal
  // starts at 1 while a value may be 0, so 0 of 1 passes and 0 of 0 does not. Evidence is required
  // and needs 1 to 6 entries, each with a text.
  return record_header(
             {}, character_ref({
                     field("accoladeId",
                           string().one_of(
                               {"nemesis-slayer", "the-cavalry", "grand-warlord", "raider-ascendant",
                                "quartermaster", "shepherd-of-sands", "first-of-their-kind", "master-of-all",
                                "last-man-standing", "unbroken", "ambassador", "contributor", "supporter",
                                "benefactor", "magnate", "oligarch", "gatekeeper", "global-menace"})),
                     field("member", named_guid()),
                     field("basis", string().one_of({"self", "officer", "claim"})),
                     field("trust", string().one_of({"verified", "reported", "claimed", "self"})),
                     opt("value", integer(0, 10000000)),
                     opt("goal", integer(1, 10000000)),
                     opt("metAt", instant()),
                     field("evidence", array(object({
                                                 field("text", string(1, 120)),
                                                 opt("ref", string(1, 64)),
                                                 opt("at", instant()),
                                             }),
                                             1, 6)),
                 }))
      .rule(rule_trust_basis());
}

// Only kind is marked required in the table, because what else is needed differs between the five
// kinds; a field made required here would fail the kinds that forbid it. The first rule lists what
// a kind must carry, the second what it may not. A field in neither list of a kind is optional
// there: a revoke may name its claimId, but not the claimant.
Shape accolade_attest_record() {
  // By the second rule evidence passes only on a claim, verdict only on an attest and names only
  // on a signal. Fields such as value, share, count and text are forbidden to no kind, and a new
  // field is accepted with all five until it is added to their lists. Evidence is a list of plain
  // texts here, not of objects as in a detected accolade.
  return record_header({},
                       character_ref({
                           field("kind", string().one_of({"claim", "attest", "award", "revoke", "signal"})),
                           opt("claimId", pattern_string(kHash16)),
                           opt("accoladeId", pattern_string(kAccoladeId)),
                           opt("member", named_guid()),
                           opt("claimant", named_guid()),
                           opt("value", integer(0, 10000000)),
                           opt("goal", integer(1, 10000000)),
                           opt("metAt", instant()),
                           opt("evidence", array(string(1, 120), 1, 5)),
                           opt("verdict", string().one_of({"confirm", "deny", "unknown"})),
                           opt("checked", array(string(1, 100), 1, 4)),
                           opt("share", integer(1, 10000000)),
                           opt("awardId", pattern_string(kHash16)),
                           opt("attestedBy", array(named_guid(), 1, 8)),
                           opt("basis", string().one_of({"self", "witness"})),
                           opt("revokedBy", named_guid()),
                           opt("signal", string().one_of({"repeat", "pair", "mutual", "unverified"})),
                           opt("names", array(named_guid(), 1, 4)),
                           opt("count", integer(0, 10000000)),
                           opt("text", string(1, 200)),
                       }))
      .rule(rule_value_requires(
          "kind",
          {
              {"claim", {"claimId", "accoladeId", "member", "claimant"}},
              {"attest", {"claimId", "accoladeId", "member", "claimant", "verdict"}},
              {"award", {"claimId", "accoladeId", "member", "claimant", "awardId", "attestedBy", "basis"}},
              {"revoke", {"awardId", "accoladeId", "member", "revokedBy"}},
              {"signal", {"signal", "names", "text"}},
          }))
      .rule(rule_value_forbids(
          "kind",
          {
              {"claim", {"awardId", "verdict", "attestedBy", "basis", "revokedBy", "signal", "names"}},
              {"attest", {"awardId", "attestedBy", "basis", "revokedBy", "signal", "names", "evidence"}},
              {"award", {"verdict", "revokedBy", "signal", "names", "evidence"}},
              {"revoke", {"verdict", "attestedBy", "basis", "signal", "names", "evidence", "claimant"}},
              {"signal",
               {"claimId", "accoladeId", "member", "claimant", "awardId", "verdict", "attestedBy", "basis",
                "revokedBy", "evidence"}},
          }));
}

}  // namespace tessary::sync::shape

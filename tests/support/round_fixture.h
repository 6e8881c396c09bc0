/*
 * Sets up both sides of an upload round: the input, built by round_data, add_character and
 * add_records and wrapped by round_context, and the doubles the round talks to. A test pushes
 * answers in the order the requests will come, runs the round, then reads calls, renewed and kept.
 * Nothing here takes a lock, so a test uses these objects from one thread at a time.
 */
#pragma once
// Small saved data built in place for the upload round's tests, a scripted
// service call that answers from a queue and records every request, and a
// keep that records every state handed to it.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/frame.h"
#include "sync/saved/saved.h"
#include "sync/state/round.h"

namespace tessary::test {

using sync::saved::SavedData;
using sync::saved::SavedRecord;

// A record as the read keeps it: its compact JSON text holds by, id and seq.
inline SavedRecord round_record(std::string id, std::int64_t seq, std::string by = "c1") {
  SavedRecord record;
  record.id = id;
  record.by = by;
  record.seq = seq;
  // Joined by hand without escaping, so by and id must not hold quotes or backslashes.
  // round_record("r1", 1) gives {"by":"c1","id":"r1","seq":1}.
  record.json = "{\"by\":\"" + by + "\",\"id\":\"" + id + "\",\"seq\":" + std::to_string(seq) + "}";
  return record;
}

// An install with no owner and no stream; envelope seq 100.
inline SavedData round_data() {
  SavedData data;
  data.install_id = "inst-1";
  data.addon_version = "1.2.3";
  data.schema = 1;
  data.created_at = 1'700'000'000;
  data.last_write_at = 1'700'000'100;
  data.seq = 100;
  return data;
}

// A character (own fields: name) with one section per name given.
inline void add_character(SavedData& data, const std::string& key, const std::vector<std::string>& sections,
                          std::int64_t captured_at = 1'700'000'050) {
  sync::saved::SavedOwner owner;
  owner.record = sync::shape::ShapeValue(sync::shape::ShapeObject{{"name", "Ayla"}});
  for (const std::string& section : sections) {
    // The section names the character itself as its capturer.
    owner.sections[section] = sync::saved::SavedSection{
        .captured_by = key, .captured_at = captured_at, .fields = sync::shape::ShapeObject{{"level", 70}}};
  }
  // Replaces a character already stored under this key.
  data.characters[key] = std::move(owner);
}

inline void add_records(SavedData& data, const std::string& stream, std::int64_t first, std::int64_t last,
                        const std::string& prefix = "r") {
  for (std::int64_t seq = first; seq <= last; ++seq) {
    data.streams[stream].push_back(round_record(prefix + std::to_string(seq), seq));
  }
}

inline auth::ApiAnswer answer(std::uint16_t status, std::string body = "{}", std::string code = "",
                              std::optional<std::chrono::seconds> retry_after = std::nullopt) {
  return auth::ApiAnswer{
      .code = std::move(code), .body = std::move(body), .retry_after = retry_after, .status = status};
}

using CallResult = Result<auth::ApiAnswer, auth::CallFailure>;

class ScriptedApi final : public auth::ApiCall {
 public:
  struct Call {
    std::optional<std::string> uid;
    auth::Method method = auth::Method::Get;
    std::string path;
    std::optional<std::string> body;
  };

  void push(CallResult result) { answers_.push_back(std::move(result)); }
  void push(auth::ApiAnswer a) { answers_.push_back(CallResult(std::move(a))); }
  void push_failure(std::optional<std::string> text) {
    // Stands for a call that produced no answer at all, unlike an answer that carries an error
    // status.
    answers_.push_back(CallResult(fail(auth::CallFailure(text))));
  }

  CallResult request(std::optional<std::string> uid, auth::ApiRequest request) override {
    // Recorded before the queue is checked, so an unscripted request still shows up in calls.
    calls.push_back(Call{std::move(uid), request.method, request.path, request.body});
    if (answers_.empty()) {
      // Marks the test as failed without stopping it; the failure returned below lets the round
      // run to its end.
      ADD_FAILURE() << "no answer scripted for " << request.path;
      return fail(auth::CallFailure(std::string("no answer scripted")));
    }
    CallResult next = std::move(answers_.front());
    answers_.pop_front();
    return next;
  }
  void renew(const std::string& uid) override { renewed.push_back(uid); }

  // Above zero after a round, it means fewer requests were made than scripted.
  std::size_t left() const { return answers_.size(); }
  std::vector<Call> calls;
  std::vector<std::string> renewed;

 private:
  std::deque<CallResult> answers_;
};

class RecordingKeep final : public sync::round::Keep {
 public:
  // Stores a copy, so later changes to the state leave earlier entries as they were.
  void keep(const sync::state::InstallState& state) override { kept.push_back(state); }
  std::vector<sync::state::InstallState> kept;
};

// The data becomes shared and const here, so a test finishes changing it first. The clock stands
// 900 seconds after the last write in round_data.
inline sync::round::RoundContext round_context(SavedData data) {
  return sync::round::RoundContext{
      .saved = std::make_shared<const SavedData>(std::move(data)),
      .digest = "d1",
      .path = "/games/wow/_retail_/WTF/Account/ACC/SavedVariables/TessaryKeepmark.lua",
      .display_name = "_retail_ ACC",
      .client = {.version = "0.9.0", .device_id = "dev-1", .os = "Linux 6.1.0"},
      .now = 1'700'001'000};
}

}  // namespace tessary::test

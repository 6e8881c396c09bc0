// libFuzzer target for the chat codes. The input is chat-log lines, read as
// the chat-log reader reads them: each goes through assemble, a whole message
// through the check and the payload decoder, and the request body is made.
// Any bytes must pass without a crash or undefined behaviour, and every step
// must keep its promises: a code is where it says and well-formed, held
// messages are consistent, a verified body is the payload before its check,
// a decoded payload keeps the decoder's rules and its body is compact JSON
// with sorted keys. Each line is also decoded as a body by itself, so that the
// decoder meets fuzzed text that no check would have let through.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sync/chat/link.h"
#include "sync/chat/sim_kind.h"

namespace {

using namespace tessary::sync;

[[noreturn]] void broken(const char* promise) {
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

void require(bool holds, const char* promise) {
  if (!holds) broken(promise);
}

void check_payload(const sim_kind::SimPayload& payload) {
  if (payload.nodes) {
    require(!payload.nodes->empty(), "a node list is never empty");
    for (std::size_t i = 1; i < payload.nodes->size(); ++i)
      require((*payload.nodes)[i - 1].node_id < (*payload.nodes)[i].node_id, "node ids rise");
    require(payload.nodes->front().node_id > 0, "node ids are above zero");
  }
  require(payload.gear.size() <= std::size(sim_kind::kGearSlots), "at most 17 gear slots");
  for (const auto& [slot, item] : payload.gear) {
    require(std::find(std::begin(sim_kind::kGearSlots), std::end(sim_kind::kGearSlots), slot) !=
                std::end(sim_kind::kGearSlots),
            "gear slots are the table's");
    require(item.item_id != 0, "an item id is never zero");
    require(item.enchant_id.value_or(1) != 0, "an enchant of zero is absent");
    require(item.suffix_id.value_or(1) != 0, "a suffix of zero is absent");
  }
  require(payload.name.find('-') == std::string::npos, "the realm is cut from the name");
}

void check_body(const sim_kind::SimPayload& payload, std::string_view key, const std::string& requester) {
  check_payload(payload);
  const std::string body = sim_kind::request_body(payload, key, requester, false);
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  require(!parsed.is_discarded(), "the request body is JSON");
  require(parsed.dump() == body, "the request body is compact with sorted keys");
  require(parsed["gear"].size() == payload.gear.size(), "every gear slot is sent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> names = {"Ana", "Bjørn"};
  std::set<std::string, std::less<>> seen;
  link::HeldMessages held;

  std::uint64_t position = 0;
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    const std::string_view line = input.substr(start, end - start);

    if (const auto code = link::decode_code(line)) {
      require(code->line == line, "a code keeps its line");
      require(code->at < line.size() && line.substr(code->at).starts_with("TKM"), "a code is where it says");
      require(code->part >= 1 && code->part <= code->parts && code->parts <= 9, "part counts hold");
      require(link::valid_key(code->key), "a code's key is valid");
      require(!code->chunk.empty(), "a chunk is never empty");
    }

    const auto answer = link::assemble(
        held, line, position, names, [&](std::string_view key) { return seen.contains(key); }, 0);
    for (const auto& [key, message] : held) {
      require(link::valid_key(key), "held keys are valid");
      require(message.count >= 1 && message.count <= 4 && message.parts.size() == message.count,
              "a held sim message has one to four slots");
      require(std::any_of(message.parts.begin(), message.parts.end(),
                          [](const auto& p) { return p.has_value(); }),
              "a held message holds a part");
      require(message.first_position <= position, "a held message began at or before this line");
    }
    if (const auto* whole = std::get_if<link::AssembledMessage>(&answer)) {
      require(link::valid_key(whole->key) && whole->kind == "sim", "an assembled message is a sim request");
      require(!held.contains(whole->key), "an assembled message is let go");
      seen.insert(whole->key);
      const auto verified = link::verify_check(whole->payload, whole->key);
      if (verified) {
        require(whole->payload.starts_with(*verified) && whole->payload[verified->size()] == '.',
                "the body is the payload before its last full stop");
        require(link::check_code(whole->key, *verified) == whole->payload.substr(verified->size() + 1),
                "the check matches");
      }
      // A fuzzed check almost never matches: the body goes on regardless.
      const std::size_t dot = whole->payload.rfind('.');
      const std::string_view body =
          verified ? *verified
                   : std::string_view(whole->payload).substr(0, dot == std::string::npos ? 0 : dot);
      if (const auto payload = sim_kind::decode(body)) check_body(*payload, whole->key, whole->sender);
    }

    if (const auto payload = sim_kind::decode(line)) check_body(*payload, "000000", std::string(line));
    (void)sim_kind::decode_text(line);

    position += line.size() + 1;
    start = end + 1;
  }
  return 0;
}

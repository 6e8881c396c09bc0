/*
 * Binds three command names to the watch's functions: the list is built from a copy of the offers,
 * and both answers go through one wrapper that runs the body first and emits only on success.
 */
#include "sync/chat/commands.h"

#include <filesystem>

#include "core/utf8.h"

namespace tessary::sync::chatlog_watch {

nlohmann::ordered_json to_json(const ChatLogOffer& offer) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["folder"] = utf8::decode_lossy(offer.folder.native());
  out["megabytes"] = offer.megabytes;
  return out;
}

namespace {

// The answer's body, then the signal for the screens to read the offers again.
template <typename Body>
auto answering(Body body) {
  // The body is captured by value because the lambda is still called after answering has returned.
  return [body](dispatch::app::App& app, ChatLogWatch& watch,
                std::filesystem::path folder) -> Status<std::string> {
    Status<std::string> answered = body(watch, folder);
    if (answered) app.emit(kChangedEvent);
    return answered;
  };
}

}  // namespace

void add_commands(dispatch::commands::Registry& registry) {
  registry.add("sync_chat_log_offers", [](ChatLogWatch& watch) {
    // Made an array from the start, so that no offers gives [] and not null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ChatLogOffer& offer : offers(watch)) list.push_back(to_json(offer));
    return list;
  });
  registry.add("sync_trim_chat_log", answering(&trim));
  registry.add("sync_chat_log_not_now", answering(&not_now));
}

}  // namespace tessary::sync::chatlog_watch

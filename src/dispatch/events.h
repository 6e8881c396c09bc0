#pragma once
// The application's events, from the native side to whoever listens: the
// page's subscriptions (through the bridge) and any native listener.
//
//   EventHub& events = app.events();
//   auto id = events.listen("sync-changed", [](EventHub::ListenerId, const std::string& event,
//                                              const nlohmann::json& payload) { ... });
//   events.emit("sync-changed");                    // a bare signal: payload null
//   events.emit("auth-changed", view_as_json);
//   events.unlisten(id);
//
// emit may be called from any thread. It calls every sink listening to that
// event when it starts, in the order they were added, on the emitting thread,
// before it returns; so one thread's events reach each listener in the order
// that thread emitted them. One listener's sink is never run by two threads
// at once. Once unlisten has returned, that sink is not running and never
// runs again.
//
// A sink must be quick and must not wait for another thread that may be
// emitting: it hands the event on (the bridge posts it to the window's event
// loop). It may call unlisten, also for itself.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tessary::dispatch::events {

class EventHub {
 public:
  using ListenerId = std::uint64_t;
  using Sink = std::function<void(ListenerId, const std::string& event, const nlohmann::json& payload)>;

  EventHub() = default;
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // Ids start at 1 and are never reused.
  ListenerId listen(std::string event, Sink sink);
  // Whether the id was listening. Waits for a call of its sink that another
  // thread is making; returns at once when called from within its own sink.
  bool unlisten(ListenerId id);
  void emit(std::string_view event, const nlohmann::json& payload = nullptr);

  std::size_t listener_count(std::string_view event) const;

 private:
  struct Listener;

  mutable std::mutex lock_;
  ListenerId last_id_ = 0;
  std::map<ListenerId, std::shared_ptr<Listener>> listeners_;
};

}  // namespace tessary::dispatch::events

#include "dispatch/events.h"

#include <exception>
#include <utility>
#include <vector>

#include "platform/log.h"

namespace tessary::dispatch::events {

// Delivery to one listener is serialised by its own lock, which unlisten also
// takes: so unlisten cannot return while a delivery is under way, and a
// delivery that starts later sees the listener switched off. The lock is
// recursive so that a sink may unlisten itself (or emit) on its own thread.
struct EventHub::Listener {
  Listener(ListenerId listener_id, std::string listened, Sink s)
      : id(listener_id), event(std::move(listened)), sink(std::move(s)) {}

  void deliver(const std::string& name, const nlohmann::json& payload) {
    std::lock_guard hold(delivering);
    if (!active) return;
    try {
      sink(id, name, payload);
    } catch (const std::exception& e) {
      log::warn("tessary_lib", "a listener of {} failed, so it missed one event: {}", name, e.what());
    } catch (...) {
      log::warn("tessary_lib", "a listener of {} failed, so it missed one event", name);
    }
  }

  void switch_off() {
    std::lock_guard hold(delivering);
    active = false;
  }

  const ListenerId id;
  const std::string event;
  const Sink sink;
  std::recursive_mutex delivering;
  bool active = true;  // guarded by delivering
};

EventHub::ListenerId EventHub::listen(std::string event, Sink sink) {
  std::lock_guard hold(lock_);
  const ListenerId id = ++last_id_;
  listeners_.emplace(id, std::make_shared<Listener>(id, std::move(event), std::move(sink)));
  return id;
}

bool EventHub::unlisten(ListenerId id) {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard hold(lock_);
    auto found = listeners_.find(id);
    if (found == listeners_.end()) return false;
    listener = std::move(found->second);
    listeners_.erase(found);
  }
  listener->switch_off();
  return true;
}

void EventHub::emit(std::string_view event, const nlohmann::json& payload) {
  std::vector<std::shared_ptr<Listener>> current;
  {
    std::lock_guard hold(lock_);
    for (const auto& [id, listener] : listeners_) {
      if (listener->event == event) current.push_back(listener);
    }
  }
  if (current.empty()) return;
  const std::string name(event);
  for (const auto& listener : current) listener->deliver(name, payload);
}

std::size_t EventHub::listener_count(std::string_view event) const {
  std::lock_guard hold(lock_);
  std::size_t count = 0;
  for (const auto& [id, listener] : listeners_) {
    if (listener->event == event) ++count;
  }
  return count;
}

}  // namespace tessary::dispatch::events

#pragma once
// The application handle that commands receive as `app`, and the store of the
// shared objects that set-up registers and commands look up by type.
//
// A shared object's type says under which parameter name commands receive it
// (the name a refusal quotes when the object is not registered yet):
//
//   class AddonHandle {
//    public:
//     static constexpr std::string_view kParameter = "handle";
//     ...
//   };
//
// The six of the application and their names: UpdateState "update",
// AddonHandle, SyncHandle and SearchHandle "handle", Auth "auth",
// ChatLogWatch "watch". For a type that cannot carry the constant, specialise
// dispatch::app::SharedParameter<T> with a `name` instead.
//
// Set-up registers each once:  app.shared().put(std::make_shared<Auth>(...));
// A command names it as a parameter (`Auth& auth`); see dispatch/commands.h.

#include <atomic>
#include <concepts>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "dispatch/events.h"
#include "dispatch/tray.h"
#include "dispatch/window.h"

namespace tessary::dispatch::app {

template <typename T>
struct SharedParameter {};

template <typename T>
requires requires {
  { T::kParameter } -> std::convertible_to<std::string_view>;
}
struct SharedParameter<T> {
  static constexpr std::string_view name = T::kParameter;
};

template <typename T>
concept SharedObject = requires {
  { SharedParameter<T>::name } -> std::convertible_to<std::string_view>;
};

// Shared objects found by type. Safe from any thread.
class SharedObjects {
 public:
  // A type is registered once: a second registration is ignored and the first
  // kept. Answers whether this one was kept.
  template <SharedObject T>
  bool put(std::shared_ptr<T> object) {
    std::lock_guard hold(lock_);
    return objects_.try_emplace(std::type_index(typeid(T)), std::move(object)).second;
  }

  // None while set-up has not registered it yet.
  template <SharedObject T>
  std::shared_ptr<T> get() const {
    std::lock_guard hold(lock_);
    auto found = objects_.find(std::type_index(typeid(T)));
    if (found == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::mutex lock_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

// One per process, made before the first command can arrive and never torn
// down while commands or threads may use it.
class App {
 public:
  static constexpr std::string_view kParameter = "app";

  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  SharedObjects& shared() { return shared_; }
  events::EventHub& events() { return events_; }
  // The tray's state, there from the start: subsystems report to it before
  // and after set-up has given it its icon.
  const std::shared_ptr<tray::Tray>& tray() const { return tray_; }

  // The application's windows: none until set-up has made them.
  void set_windows(std::shared_ptr<shell::AppHandle> windows) {
    std::lock_guard hold(lock_);
    windows_ = std::move(windows);
  }
  std::shared_ptr<shell::AppHandle> windows() const {
    std::lock_guard hold(lock_);
    return windows_;
  }

  // The program that starts this copy again, as the autostart entry names it
  // (an installed copy's launcher). Set-up resolves it once, before an
  // upgrade or a self-update can replace the running program's file; none
  // until then.
  void set_program_to_start(std::filesystem::path program) {
    std::lock_guard hold(lock_);
    program_to_start_ = std::move(program);
  }
  std::optional<std::filesystem::path> program_to_start() const {
    std::lock_guard hold(lock_);
    return program_to_start_;
  }

  // Whether this copy runs from its build folder, which set-up decides with
  // the program to start: such a copy neither starts with the session nor
  // updates itself, and its Settings rows say so.
  void set_from_build_folder(bool from_build_folder) { from_build_folder_ = from_build_folder; }
  bool from_build_folder() const { return from_build_folder_; }

  // Tells the screens (and any native listener) of a change.
  void emit(std::string_view event, const nlohmann::json& payload = nullptr) { events_.emit(event, payload); }

 private:
  SharedObjects shared_;
  events::EventHub events_;
  const std::shared_ptr<tray::Tray> tray_ = std::make_shared<tray::Tray>();
  mutable std::mutex lock_;
  std::shared_ptr<shell::AppHandle> windows_;              // guarded by lock_
  std::optional<std::filesystem::path> program_to_start_;  // guarded by lock_
  std::atomic<bool> from_build_folder_ = false;
};

}  // namespace tessary::dispatch::app

#pragma once
// The command dispatcher: the screens call a command by name with one JSON
// object of lower-camel-case arguments and get one JSON answer or a plain-text
// failure back.
//
// Each subsystem registers the commands whose bodies it owns. The body is a
// plain function; its parameters say what it needs:
//
//   void register_commands(dispatch::commands::Registry& commands) {
//     commands.add("sync_claim",  // worker, work gate, keys "guid" and "role"
//                  [](app::App& app, SyncHandle& handle, std::string guid, Role role)
//                      -> Result<Unit, std::string> { ... });
//     commands.add("auth_sign_in",  // a task: the body is a coroutine
//                  [](Auth& auth) -> asio::awaitable<Result<AuthView, std::string>> { ... });
//   }
//
// - Parameters taken by reference are shared objects: `app::App&` (always
//   there) and the types registered in app.shared() (see dispatch/app.h). They come
//   first, `app` before the others.
// - The parameters after them are the screens' arguments, read in order under
//   the command's keys and converted to the parameter's type with
//   ArgReader<T> (bool, std::string, std::filesystem::path,
//   std::vector<std::filesystem::path>, and any type with an nlohmann
//   from_json that throws on a value it does not accept; for an enumeration
//   sent as a text see read_text_enum). Keys the command does not name are not
//   read.
// - The body answers a JSON value: nothing (null), nlohmann::json,
//   nlohmann::ordered_json (members kept in the order written), anything with
//   a to_json for either, std::optional<T> (null when empty), or Result<T, E>
//   whose error converts to std::string (the failure text, passed on unchanged).
//   A task's body answers asio::awaitable of one of those.
//
// The application's commands have their mode, work gate and argument keys in
// one table (listed(), in commands.cpp); add(name, body) takes them from there,
// so no owner can put a gated command outside the gate. add(Entry, body) adds a
// command that is not in the table (tests, tools).
//
// Every argument is read before any body runs or any gate is entered: the
// first that cannot be had refuses the call with a text that names the
// command and the key (or the shared object's parameter).

#include <array>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"
#include "dispatch/app.h"
#include "platform/runtime.h"
#include "platform/work.h"

namespace tessary::dispatch::commands {

// A command's answer: its JSON value, or its failure as plain text. Objects
// keep their members in the order the body wrote them, which is the order
// the screens' views list them in.
using Answer = Result<nlohmann::ordered_json, std::string>;

// Where a call's answer goes. The dispatcher calls it exactly once, from
// whichever thread the command ends on.
using Reply = std::function<void(Answer)>;

enum class Mode {
  // Runs on the calling thread and answers before the call returns. Only for
  // bodies that take a lock for a moment: the calling thread is the window's.
  Inline,
  // The same, for commands whose owner's handler does the reading.
  InPlace,
  // A task of the asynchronous runtime; the body is a coroutine.
  Task,
  // A task that runs the body on a worker of the blocking pool. Anything that
  // touches files, other processes or the network.
  Worker,
};

enum class Gate {
  Open,
  // The command enters the work gate before the body, waiting for a
  // self-update's hold without holding any thread (a worker is taken only
  // once inside), and leaves it when the body ends (Task: the whole body).
  Enter,
};

// A command as registered with add(Entry, body).
struct Entry {
  std::string name;
  Mode mode;
  Gate gate = Gate::Open;
  std::vector<std::string> keys = {};  // the screens' arguments, in reading order
};

// A row of the application's table of commands.
struct Listed {
  std::string_view name;
  Mode mode;
  Gate gate;
  std::array<std::string_view, 2> keys;  // in reading order; unused slots empty

  std::vector<std::string> key_list() const;
};

// The application's 39 commands.
std::span<const Listed> listed();
const Listed* find_listed(std::string_view name);

// Converts one screens' argument. Throws (any std::exception) when the value
// will not do; its what() becomes part of the refusal.
template <typename T>
struct ArgReader {
  static T read(const nlohmann::json& value) { return value.get<T>(); }
};

// For an enumeration that travels as one of a few fixed texts, case-sensitive:
//   inline void from_json(const nlohmann::json& j, Role& role) {
//     role = dispatch::commands::read_text_enum(j, kRoleTexts);
//   }
// (nlohmann's NLOHMANN_JSON_SERIALIZE_ENUM would take an unknown text as the
// first value.)
template <typename E, std::size_t N>
E read_text_enum(const nlohmann::json& value, const std::array<std::pair<E, std::string_view>, N>& texts);

namespace detail {

// What a body needs once its arguments are in hand.
struct Job {
  std::function<Answer()> run;                     // Inline, InPlace, Worker
  std::function<asio::awaitable<Answer>()> start;  // Task
};

struct Command {
  std::string name;
  Mode mode;
  Gate gate;
  std::vector<std::string> keys;
  // Reads the arguments (shared objects first) and answers the job or the
  // refusal. Called on the calling thread.
  std::function<Result<Job, std::string>(app::App&, const nlohmann::json& args)> prepare;
};

// The refusals' texts.
std::string unregistered_object(std::string_view command, std::string_view parameter);
std::string missing_argument(std::string_view command, std::string_view key);
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view complaint);
// An exception's text without nlohmann's "[json.exception.type_error.302] ".
std::string complaint(const std::exception& e);
std::string unknown_text(std::string_view text, std::span<const std::string_view> accepted);

template <typename T>
struct Signature : Signature<decltype(&T::operator())> {};
template <typename R, typename... P>
struct Signature<R(P...)> {
  using Return = R;
  using Params = std::tuple<P...>;
};
template <typename R, typename... P>
struct Signature<R (*)(P...)> : Signature<R(P...)> {};
template <typename C, typename R, typename... P>
struct Signature<R (C::*)(P...)> : Signature<R(P...)> {};
template <typename C, typename R, typename... P>
struct Signature<R (C::*)(P...) const> : Signature<R(P...)> {};
template <typename C, typename R, typename... P>
struct Signature<R (C::*)(P...) noexcept> : Signature<R(P...)> {};
template <typename C, typename R, typename... P>
struct Signature<R (C::*)(P...) const noexcept> : Signature<R(P...)> {};

template <typename T>
struct IsAwaitable : std::false_type {};
template <typename T>
struct IsAwaitable<asio::awaitable<T>> : std::true_type {
  using Value = T;
};

template <typename T>
struct IsResult : std::false_type {};
template <typename T, typename E>
struct IsResult<Result<T, E>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename R>
Answer to_answer(R value) {
  if constexpr (IsResult<R>::value) {
    static_assert(std::is_convertible_v<decltype(value.error()), std::string>,
                  "a command's failure reaches the screens as text: convert the error first");
    if (!value.ok()) return fail(std::string(value.error()));
    return to_answer(std::move(value.value()));
  } else if constexpr (IsOptional<R>::value) {
    if (!value) return nlohmann::ordered_json();
    return to_answer(std::move(*value));
  } else if constexpr (std::is_same_v<R, Unit>) {
    return nlohmann::ordered_json();
  } else if constexpr (std::is_constructible_v<nlohmann::ordered_json, R>) {
    return nlohmann::ordered_json(std::move(value));
  } else {
    // A to_json written for nlohmann::json only: its members come sorted.
    return nlohmann::ordered_json(nlohmann::json(std::move(value)));
  }
}

enum class Kind { App, Shared, Argument };

template <typename P>
struct Param {
  using T = std::remove_cvref_t<P>;
  static constexpr Kind kind = std::is_same_v<T, app::App>                             ? Kind::App
                               : std::is_lvalue_reference_v<P> && app::SharedObject<T> ? Kind::Shared
                                                                                       : Kind::Argument;
  static_assert(kind == Kind::Argument || std::is_lvalue_reference_v<P>,
                "take the application and shared objects by reference");
  static_assert(kind != Kind::Argument || !app::SharedObject<T>,
                "take the application and shared objects by reference");

  using Slot = std::conditional_t<kind == Kind::App, app::App*,
                                  std::conditional_t<kind == Kind::Shared, std::shared_ptr<T>, T>>;

  // The first that cannot be had refuses the call.
  static bool read(app::App& app, const nlohmann::json& args, std::string_view command, std::string_view key,
                   std::optional<Slot>& out, std::string& refusal) {
    if constexpr (kind == Kind::App) {
      out = &app;
    } else if constexpr (kind == Kind::Shared) {
      std::shared_ptr<T> object = app.shared().template get<T>();
      if (!object) {
        refusal = unregistered_object(command, app::SharedParameter<T>::name);
        return false;
      }
      out = std::move(object);
    } else {
      auto found = args.find(key);
      if (found == args.end()) {
        refusal = missing_argument(command, key);
        return false;
      }
      try {
        out.emplace(ArgReader<T>::read(*found));
      } catch (const std::exception& e) {
        refusal = invalid_argument(command, key, complaint(e));
        return false;
      }
    }
    return true;
  }

  static decltype(auto) pass(Slot& slot) {
    if constexpr (kind == Kind::Argument) {
      return std::move(slot);
    } else {
      return (*slot);
    }
  }
};

template <typename... P>
constexpr bool arguments_come_last() {
  constexpr std::array<bool, sizeof...(P)> is_argument{(Param<P>::kind == Kind::Argument)...};
  constexpr std::array<bool, sizeof...(P)> is_app{(Param<P>::kind == Kind::App)...};
  bool seen_argument = false;
  for (std::size_t i = 0; i < sizeof...(P); ++i) {
    if (is_argument[i]) seen_argument = true;
    if (!is_argument[i] && seen_argument) return false;
    if (is_app[i] && i != 0) return false;
  }
  return true;
}

template <typename... P>
constexpr std::size_t objects_count() {
  return ((Param<P>::kind == Kind::Argument ? 0 : 1) + ... + 0);
}

template <typename... P>
using Slots = std::tuple<typename Param<P>::Slot...>;

template <typename... P, std::size_t... I>
std::optional<Slots<P...>> read_all(std::tuple<P...>*, std::index_sequence<I...>, app::App& app,
                                    const nlohmann::json& args, std::string_view command,
                                    const std::vector<std::string>& keys, std::string& refusal) {
  if constexpr (sizeof...(P) == 0) {
    return Slots<>();
  } else {
    constexpr std::size_t objects = objects_count<P...>();
    std::tuple<std::optional<typename Param<P>::Slot>...> read;
    auto key = [&keys](std::size_t index) -> std::string_view {
      return index < objects ? std::string_view() : std::string_view(keys[index - objects]);
    };
    const bool complete = (Param<P>::read(app, args, command, key(I), std::get<I>(read), refusal) && ...);
    if (!complete) return std::nullopt;
    return Slots<P...>(std::move(*std::get<I>(read))...);
  }
}

template <typename F, typename... P, std::size_t... I>
Answer call(F& body, std::tuple<P...>*, std::index_sequence<I...>, Slots<P...>& slots) {
  using R = std::invoke_result_t<F&, P...>;
  if constexpr (std::is_void_v<R>) {
    body(Param<P>::pass(std::get<I>(slots))...);
    return nlohmann::ordered_json();
  } else {
    return to_answer<R>(body(Param<P>::pass(std::get<I>(slots))...));
  }
}

// The slots live in this coroutine's frame while the body's coroutine runs, so
// the references it was handed stay good.
template <typename F, typename... P, std::size_t... I>
asio::awaitable<Answer> call_task(std::shared_ptr<F> body, std::tuple<P...>*, std::index_sequence<I...>,
                                  Slots<P...> slots) {
  using Value = typename IsAwaitable<std::invoke_result_t<F&, P...>>::Value;
  auto pending = (*body)(Param<P>::pass(std::get<I>(slots))...);
  if constexpr (std::is_void_v<Value>) {
    co_await std::move(pending);
    co_return nlohmann::ordered_json();
  } else {
    Value value = co_await std::move(pending);
    co_return to_answer<Value>(std::move(value));
  }
}

void check_entry(const Entry& entry, std::size_t arguments, bool coroutine);

template <typename F, typename Params = typename Signature<F>::Params>
struct Maker;

template <typename F, typename... P>
struct Maker<F, std::tuple<P...>> {
  using Params = std::tuple<P...>;
  using Sequence = std::index_sequence_for<P...>;
  static constexpr bool kCoroutine = IsAwaitable<typename Signature<F>::Return>::value;
  static constexpr std::size_t kArguments = sizeof...(P) - objects_count<P...>();
  static_assert(arguments_come_last<P...>(),
                "the application first, then the other shared objects, then the screens' arguments");

  static Command make(Entry entry, F body) {
    check_entry(entry, kArguments, kCoroutine);
    auto shared_body = std::make_shared<F>(std::move(body));
    Command command{entry.name, entry.mode, entry.gate, entry.keys, nullptr};
    command.prepare = [shared_body, name = entry.name, keys = entry.keys](
                          app::App& app, const nlohmann::json& args) -> Result<Job, std::string> {
      std::string refusal;
      std::optional<Slots<P...>> slots =
          read_all(static_cast<Params*>(nullptr), Sequence(), app, args, name, keys, refusal);
      if (!slots) return fail(std::move(refusal));
      Job job;
      if constexpr (kCoroutine) {
        job.start = [shared_body, slots = std::move(*slots)]() mutable {
          return call_task(shared_body, static_cast<Params*>(nullptr), Sequence(), std::move(slots));
        };
      } else {
        job.run = [shared_body, slots = std::move(*slots)]() mutable {
          return call(*shared_body, static_cast<Params*>(nullptr), Sequence(), slots);
        };
      }
      return job;
    };
    return command;
  }
};

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
};

}  // namespace detail

// The commands, filled at start-up and then handed to the Dispatcher.
// Mistakes in a registration (a name twice, a listed name unknown, keys that
// do not match the body's arguments, a coroutine body for a mode that is not
// a task or the reverse, a gate on a command of the calling thread) throw
// std::invalid_argument: the owner's tests catch them.
class Registry {
 public:
  // One of the application's commands, with the table's mode, gate and keys.
  template <typename F>
  void add(std::string_view name, F body) {
    const Listed* row = find_listed(name);
    if (row == nullptr) throw std::invalid_argument("no listed command is named " + std::string(name));
    add(Entry{std::string(row->name), row->mode, row->gate, row->key_list()}, std::move(body));
  }

  template <typename F>
  void add(Entry entry, F body) {
    insert(detail::Maker<F>::make(std::move(entry), std::move(body)));
  }

  const detail::Command* find(std::string_view name) const;
  std::size_t size() const { return commands_.size(); }

 private:
  void insert(detail::Command command);

  std::unordered_map<std::string, detail::Command, detail::NameHash, std::equal_to<>> commands_;
};

// The application's single command handler. Holds nothing between calls;
// calls are not serialised: two calls may run at the same time.
//
// It, the App, the Runtime and the WorkGate must outlive every task a call
// starts (in the program they live for the whole process).
class Dispatcher {
 public:
  Dispatcher(Registry commands, app::App& app,
             platform::runtime::Runtime& runtime = platform::runtime::global(),
             platform::work::WorkGate& gate = platform::work::WorkGate::global());

  bool knows(std::string_view name) const { return commands_.find(name) != nullptr; }

  // One call. Answers whether the name is a registered command, matched
  // exactly and case-sensitively. When it answers true, the reply has been
  // moved from and is called exactly once: before the return (inline and in
  // place), or later from the runtime's threads. When it answers false, the
  // reply is left as it was and has not been called. Arguments that are null
  // count as an empty object.
  bool invoke_handler(std::string_view name, const nlohmann::json& args, Reply&& reply);

 private:
  const Registry commands_;
  app::App& app_;
  platform::runtime::Runtime& runtime_;
  platform::work::WorkGate& gate_;
};

template <typename E, std::size_t N>
E read_text_enum(const nlohmann::json& value, const std::array<std::pair<E, std::string_view>, N>& texts) {
  const std::string text = value.get<std::string>();
  std::array<std::string_view, N> accepted;
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i].second == text) return texts[i].first;
    accepted[i] = texts[i].second;
  }
  throw std::invalid_argument(detail::unknown_text(text, accepted));
}

}  // namespace tessary::dispatch::commands

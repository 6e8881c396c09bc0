/*
 * Finds a command by name, runs it where its mode says and sends its answer. invoke_handler has
 * the command's prepare turn the JSON arguments into a job on the calling thread, then runs the
 * job right there, as a coroutine on the runtime, or on a worker through a coroutine that waits
 * for it. A gated command holds a round of the work gate while its body runs. The reply travels in
 * a ReplyOnce along each of these paths, and an exception from preparing or running becomes a
 * failure text.
 */
#include "dispatch/commands.h"

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <utility>

#include "platform/log.h"

namespace tessary::dispatch::commands {

namespace {

constexpr std::string_view kTarget = "tessary_lib";

using enum Mode;
using enum Gate;

// Commands that touch files, the credential store or the network run on a
// worker even where a body is quick: the calling thread is the window's (and
// a task's thread is shared by every task), so a slow disk must never hold it.
// Only bodies that take a lock for a moment run on the calling thread.
constexpr std::array<Listed, 39> kListed{{
    {"sync_now", Task, Open, {}},  // its waits hold no thread
    {"settings_start_with_windows", Worker, Open, {}},
    {"settings_choose_start_with_windows", Worker, Open, {"on"}},
    {"settings_this_copy", Inline, Open, {}},
    {"auth_state", Inline, Open, {}},
    {"auth_sign_in", Task, Enter, {}},  // the gate for the whole sign-in
    {"auth_sign_out", Task, Open, {}},
    {"auth_cancel_sign_in", InPlace, Open, {}},
    {"game_chosen_folders", Worker, Open, {}},
    {"game_find", Worker, Enter, {}},
    {"game_pick_folder", Worker, Enter, {}},
    {"game_choose_folders", Worker, Enter, {"folders"}},
    {"game_offers", Worker, Enter, {}},
    {"game_answer_offer", Worker, Enter, {"folder", "sync"}},
    {"sync_installs", Worker, Open, {}},
    {"sync_answer", Worker, Enter, {"installId", "yours"}},
    {"sync_choose_copy", Worker, Enter, {"installId", "path"}},
    {"sync_delete_backups", Worker, Enter, {}},
    {"sync_uploads", Worker, Open, {}},
    {"sync_characters", Worker, Open, {}},
    {"sync_claim", Worker, Enter, {"guid", "role"}},
    {"sync_open_profile", Worker, Open, {}},
    {"sync_chat_log_offers", Inline, Open, {}},
    {"sync_trim_chat_log", Worker, Enter, {"folder"}},
    {"sync_chat_log_not_now", Worker, Enter, {"folder"}},
    {"addon_folders", Worker, Open, {}},
    {"addon_install", Worker, Open, {"folder"}},
    {"addon_keep_tool", Worker, Open, {"folder"}},
    {"addon_channel", Worker, Open, {}},
    {"addon_choose_channel", Worker, Open, {"channel"}},
    {"addon_asks_before_updating", Worker, Open, {}},
    {"addon_choose_ask_before_updating", Worker, Open, {"on"}},
    {"settings_update", InPlace, Open, {}},
    {"settings_download_update", Inline, Open, {}},
    {"settings_restart_to_update", Worker, Open, {}},
    {"settings_update_automatically", Worker, Open, {}},
    {"settings_choose_update_automatically", Worker, Open, {"on"}},
    {"shell_tray_host_runs", Inline, Open, {}},
    {"shell_quit", Worker, Open, {}},  // self-update may install as it quits
}};

// Answers the call exactly once. A reply still owed when it goes (the task
// was dropped while the runtime shut down) is answered with a failure, so the
// page's call never waits for ever.
class ReplyOnce {
 public:
  ReplyOnce(std::string_view command, Reply reply) : command_(command), reply_(std::move(reply)) {}
  // The source is set to null explicitly, so its destructor has nothing left to answer. Without
  // that, a moved-from object could send the failure for a call that is still running.
  ReplyOnce(ReplyOnce&& other) noexcept
      : command_(std::move(other.command_)), reply_(std::exchange(other.reply_, nullptr)) {}
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  ReplyOnce& operator=(ReplyOnce&&) = delete;
  ~ReplyOnce() {
    if (!reply_) return;
    // An exception leaving a destructor would end the process, so one from the formatting or from
    // the reply itself is dropped.
    try {
      (*this)(fail(fmt::format("command {} was stopped before it answered", command_)));
    } catch (...) {
    }
  }

  void operator()(Answer answer) {
    // The callback is taken out before it is called. A second call then does nothing, and if the
    // callback throws, the destructor does not answer again.
    Reply reply = std::exchange(reply_, nullptr);
    if (reply) reply(std::move(answer));
  }

  const std::string& command() const { return command_; }

 private:
  std::string command_;
  Reply reply_;
};

// Rethrows the stored exception to sort it by type. Work dropped by the runtime is reported as
// stopped and not logged; for anything else the details go to the log and the page gets only the
// general text.
Answer failed_unexpectedly(const std::string& command, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const platform::runtime::BlockingWorkDropped&) {
    return fail(fmt::format("command {} was stopped before it answered", command));
  } catch (const std::exception& e) {
    log::warn(kTarget, "command {} failed unexpectedly: {}", command, e.what());
  } catch (...) {
    log::warn(kTarget, "command {} failed unexpectedly", command);
  }
  return fail(fmt::format("command {} failed unexpectedly", command));
}

// The answer is built inside the try but sent outside it, so an exception thrown by the reply is
// not mistaken for a failure of the command.
void run_here(const detail::Job& job, ReplyOnce& reply) {
  std::optional<Answer> answer;
  try {
    answer.emplace(job.run());
  } catch (...) {
    answer.emplace(failed_unexpectedly(reply.command(), std::current_exception()));
  }
  reply(std::move(*answer));
}

// A gated command waits for a self-update's hold without holding any thread
// and takes a worker only once inside: waiting commands never starve the
// ones that do not enter. Its round ends before the answer goes out.
asio::awaitable<void> run_on_worker(platform::runtime::BlockingExecutor pool, platform::work::WorkGate* gate,
                                    std::function<Answer()> run, ReplyOnce reply) {
  // The coroutine can run on after invoke_handler has returned, which is why it owns its job and
  // reply by value. The gate is only pointed to and has to outlive it.
  std::optional<Answer> answer;
  try {
    // Scoped to the try block, so the round also ends when the body throws. It stays empty for a
    // command without a gate.
    std::optional<platform::work::RoundGuard> round;
    if (gate != nullptr) round.emplace(co_await gate->enter_async());
    answer.emplace(co_await platform::runtime::run_blocking(pool, std::move(run)));
  } catch (...) {
    answer.emplace(failed_unexpectedly(reply.command(), std::current_exception()));
  }
  reply(std::move(*answer));
}

asio::awaitable<void> run_task(std::function<asio::awaitable<Answer>()> start, platform::work::WorkGate* gate,
                               ReplyOnce reply) {
  std::optional<Answer> answer;
  try {
    std::optional<platform::work::RoundGuard> round;
    if (gate != nullptr) round.emplace(co_await gate->enter_async());
    // The body is started only once the gate has been entered. start stays in this coroutine's
    // frame until the body is done, because a coroutine made from a lambda reads its captures from
    // the lambda object and would otherwise be left with dangling ones.
    asio::awaitable<Answer> body = start();
    answer.emplace(co_await std::move(body));
  } catch (...) {
    answer.emplace(failed_unexpectedly(reply.command(), std::current_exception()));
  }
  reply(std::move(*answer));
}

std::string_view mode_name(Mode mode) {
  switch (mode) {
    case Inline:
      return "inline";
    case InPlace:
      return "in place";
    case Task:
      return "task";
    case Worker:
      return "worker";
  }
  return "?";
}

}  // namespace

// Empty entries are skipped: the row of sync_answer gives "installId" and "yours", and a row
// written with {} gives an empty list.
std::vector<std::string> Listed::key_list() const {
  std::vector<std::string> list;
  for (std::string_view key : keys) {
    if (!key.empty()) list.emplace_back(key);
  }
  return list;
}

std::span<const Listed> listed() { return kListed; }

// The answer points into the constant table, so it stays valid for the whole run; a name that is
// not listed gives null.
const Listed* find_listed(std::string_view name) {
  for (const Listed& row : kListed) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

namespace detail {

std::string unregistered_object(std::string_view command, std::string_view parameter) {
  return fmt::format("command {}: the shared object {} is not registered yet", command, parameter);
}

std::string missing_argument(std::string_view command, std::string_view key) {
  return fmt::format("command {}: missing argument {}", command, key);
}

std::string invalid_argument(std::string_view command, std::string_view key, std::string_view complaint) {
  return fmt::format("command {}: invalid argument {}: {}", command, key, complaint);
}

// Cuts the library's prefix off its message: "[json.exception.type_error.302] type must be string"
// becomes "type must be string". A text without that prefix, or without its closing bracket and
// space, is kept whole.
std::string complaint(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

std::string unknown_text(std::string_view text, std::span<const std::string_view> accepted) {
  return fmt::format("\"{}\" is not one of {}", text, fmt::join(accepted, ", "));
}

// Throws std::invalid_argument at the first rule the entry breaks. Keys and arguments must match
// in number: two keys for a body with one argument are refused.
void check_entry(const Entry& entry, std::size_t arguments, bool coroutine) {
  auto refuse = [&entry](std::string_view why) {
    throw std::invalid_argument(fmt::format("command {}: {}", entry.name, why));
  };
  if (entry.keys.size() != arguments) {
    refuse(fmt::format("{} keys for {} screens' arguments", entry.keys.size(), arguments));
  }
  // Checks both directions: a coroutine needs the mode Task, and Task needs a coroutine.
  // invoke_handler takes job.start for Task and job.run for the other modes, so a mismatch would
  // pick the wrong one.
  if (coroutine != (entry.mode == Task)) {
    refuse(
        fmt::format("a {} body for the mode {}", coroutine ? "coroutine" : "plain", mode_name(entry.mode)));
  }
  // run_here takes no gate at all, so such an entry would run without ever entering it.
  if (entry.gate == Enter && (entry.mode == Inline || entry.mode == InPlace)) {
    refuse("the calling thread may not wait for the work gate");
  }
}

}  // namespace detail

const detail::Command* Registry::find(std::string_view name) const {
  auto found = commands_.find(name);
  return found == commands_.end() ? nullptr : &found->second;
}

void Registry::insert(detail::Command command) {
  // Copied first, because the command is moved into the map in the same call that uses its name as
  // the key, and the error text needs the name as well.
  std::string name = command.name;
  if (!commands_.try_emplace(name, std::move(command)).second) {
    throw std::invalid_argument(fmt::format("command {} is registered twice", name));
  }
}

Dispatcher::Dispatcher(Registry commands, app::App& app, platform::runtime::Runtime& runtime,
                       platform::work::WorkGate& gate)
    : commands_(std::move(commands)), app_(app), runtime_(runtime), gate_(gate) {}

bool Dispatcher::invoke_handler(std::string_view name, const nlohmann::json& args, Reply&& reply) {
  const detail::Command* command = commands_.find(name);
  if (command == nullptr) return false;
  // From here on this object owes the answer, whichever way the function is left. It is made after
  // the lookup so that a false return leaves the reply with the caller.
  ReplyOnce answer(command->name, std::move(reply));

  static const nlohmann::json kNoArguments = nlohmann::json::object();
  const nlohmann::json& arguments = args.is_null() ? kNoArguments : args;
  if (!arguments.is_object()) {
    answer(fail(fmt::format("command {}: the arguments are not an object", command->name)));
    return true;
  }

  std::optional<Result<detail::Job, std::string>> prepared;
  try {
    // Runs on the calling thread in every mode, while the caller's JSON is certain to exist. Only
    // the finished job moves on to another thread.
    prepared.emplace(command->prepare(app_, arguments));
  } catch (...) {
    answer(failed_unexpectedly(command->name, std::current_exception()));
    return true;
  }
  if (!prepared->ok()) {
    answer(fail(std::move(prepared->error())));
    return true;
  }
  detail::Job job = std::move(prepared->value());
  // Null means that the command does not enter the gate; both coroutines test for it.
  platform::work::WorkGate* gate = command->gate == Enter ? &gate_ : nullptr;

  switch (command->mode) {
    case Inline:
    case InPlace:
      run_here(job, answer);
      break;
    case Task:
      // Nobody waits for the detached coroutine, so its outcome reaches the page only through the
      // reply. If the runtime drops it unfinished, the ReplyOnce inside is destroyed and sends the
      // failure.
      asio::co_spawn(runtime_.executor(), run_task(std::move(job.start), gate, std::move(answer)),
                     asio::detached);
      break;
    case Worker:
      // The coroutine itself runs on the runtime's executor; the blocking pool gets only job.run.
      asio::co_spawn(runtime_.executor(),
                     run_on_worker(runtime_.blocking_executor(), gate, std::move(job.run), std::move(answer)),
                     asio::detached);
      break;
  }
  // True means that the command was found and the reply taken over, even where the answer was a
  // refusal, so the caller must not answer as well.
  return true;
}

}  // namespace tessary::dispatch::commands

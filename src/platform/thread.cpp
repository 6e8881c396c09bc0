/*
 * Starts threads in two ways: detached ones, which own a heap record of their name and body, and
 * one that the caller waits for, whose record lives on the caller's stack. An exception that
 * escapes the body ends the process in the first case and only makes the answer false in the
 * second.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>

#include "platform/fatal.h"

namespace tessary::platform {

namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void set_name(const std::string& name) {
  // Linux limits thread names to 15 bytes; a longer name is cut, not refused.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void* run(void* arg) {
  // Ownership of the record passes to this thread here, so it is freed when the body returns.
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  set_name(start->name);
  run_thread_body(start->name, start->body);
  return nullptr;
}

struct Joined {
  std::string name;
  std::function<void()> body;
  bool ok = false;
};

void* run_catching(void* arg) {
  auto* joined = static_cast<Joined*>(arg);
  set_name(joined->name);
  try {
    joined->body();
    joined->ok = true;
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

void run_thread_body(std::string_view name, const std::function<void()>& body) noexcept {
  // The message is made without the heap: what escaped may be std::bad_alloc.
  char message[512];
  // The precision for %.*s must be an int. It also bounds the read, as a string_view need not end
  // in a null byte.
  const int shown = static_cast<int>(std::min<std::size_t>(name.size(), 64));
  try {
    body();
    return;
  } catch (const std::exception& error) {
    std::snprintf(message, sizeof message, "the %.*s thread stopped: %s", shown, name.data(), error.what());
  } catch (...) {
    std::snprintf(message, sizeof message, "the %.*s thread stopped by an unknown exception", shown,
                  name.data());
  }
  fatal(message);
}

IoStatus try_spawn_named(const std::string& name, std::function<void()> body) {
  // The thread may still need its name and body after this function has returned, so they cannot
  // be locals.
  auto* start = new Start{name, std::move(body)};
  pthread_t thread;
  if (int error = pthread_create(&thread, nullptr, &run, start); error != 0) {
    // No thread was started to take the record over, so it is freed here.
    delete start;
    return fail(IoError::from_errno(error));
  }
  pthread_detach(thread);
  return ok_unit;
}

void spawn_named(const std::string& name, std::function<void()> body, const std::string& fatal_message) {
  // The system's reason (no memory, too many threads) is what tells one
  // failed start from another, so it travels with the message.
  if (IoStatus started = try_spawn_named(name, std::move(body)); !started)
    fatal(fatal_message + ": " + started.error().message);
}

bool run_joined(const std::string& name, std::size_t stack_bytes, std::function<void()> body,
                const std::string& fatal_message) {
  // The thread works on this local through a pointer, so the function must not return before
  // pthread_join.
  Joined joined{name, std::move(body)};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0) fatal(fatal_message);
  bool started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                 pthread_create(&thread, &attr, &run_catching, &joined) == 0;
  pthread_attr_destroy(&attr);
  if (!started) fatal(fatal_message);
  pthread_join(thread, nullptr);
  return joined.ok;
}

}  // namespace tessary::platform

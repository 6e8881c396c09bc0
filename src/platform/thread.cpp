#include "platform/thread.h"

#include <pthread.h>

#include <memory>

#include "platform/fatal.h"

namespace tessary::platform {

namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void* run(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  // Linux limits thread names to 15 bytes; a longer name is cut, not refused.
  std::string name = start->name.substr(0, 15);
  pthread_setname_np(pthread_self(), name.c_str());
  start->body();
  return nullptr;
}

}  // namespace

void spawn_named(const std::string& name, std::function<void()> body, const std::string& fatal_message) {
  auto* start = new Start{name, std::move(body)};
  pthread_t thread;
  if (pthread_create(&thread, nullptr, &run, start) != 0) {
    delete start;
    fatal(fatal_message);
  }
  pthread_detach(thread);
}

}  // namespace tessary::platform

#pragma once
// A few named threads that help one caller through batches of independent
// tasks, for as long as the crew lives: the caller hands over a batch, goes on
// with its own work, then joins in on what is left of the batch and waits for
// the rest. The helpers are joined when the crew ends.
//
//   platform::Crew crew(3, "saved read");
//   crew.start(count, [&](std::size_t place, std::size_t worker) { ... });
//   ...                      // the caller's own work meanwhile
//   crew.finish();           // every place has run once
//
// `worker` is 0 for the caller and 1..helpers() for the helpers, so that each
// may keep scratch space of its own. A crew whose threads could not start has
// fewer helpers, down to none: the caller then runs every task in finish().
// Whatever the tasks use must outlive the crew: a crew ended in the middle of a
// batch lets the tasks that already run end, and joins the helpers.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace tessary::platform {

class Crew {
 public:
  using Task = std::function<void(std::size_t place, std::size_t worker)>;

  Crew(std::size_t helpers, const std::string& name);
  ~Crew();
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  std::size_t helpers() const noexcept;

  // Hands the helpers task(place, worker) for every place in [0, count), and
  // returns at once. The batch before must have been finished.
  void start(std::size_t count, Task task);
  // Runs what the helpers have not taken yet of the batch, waits until every
  // task has run, and rethrows the first exception a task threw (the places
  // not yet taken by then are skipped).
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessary::platform

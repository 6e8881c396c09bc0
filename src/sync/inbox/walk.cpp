#include "sync/inbox/walk.h"

#include <unordered_set>

namespace tessary::sync::inbox_file {
namespace {

// Small objects are looked through pairwise: cheaper than hashing their names.
constexpr std::size_t kPairwiseEntries = 16;

}  // namespace

std::vector<bool> Repeats::earlier_entries(const JsonObject& object) {
  std::vector<bool> earlier;
  const auto mark = [&](std::size_t i) {
    if (earlier.empty()) earlier.assign(object.size(), false);
    earlier[i] = true;
  };
  if (object.size() <= kPairwiseEntries) {
    for (std::size_t i = 0; i < object.size(); ++i) {
      for (std::size_t j = i + 1; j < object.size(); ++j) {
        if (object[i].name == object[j].name) {
          mark(i);
          break;
        }
      }
    }
  } else {
    std::unordered_set<std::string_view> later;
    later.reserve(object.size());
    for (std::size_t i = object.size(); i-- > 0;) {
      if (!later.insert(object[i].name.view()).second) mark(i);
    }
  }
  return earlier;
}

void Repeats::find(const JsonValue& value) {
  if (const JsonList* list = value.if_list()) {
    for (const JsonValue& item : *list) find(item);
  } else if (const JsonObject* object = value.if_object()) {
    if (object->size() > 1) {
      if (std::vector<bool> earlier = earlier_entries(*object); !earlier.empty()) {
        objects_.emplace(object, std::move(earlier));
      }
    }
    for (const JsonEntry& entry : *object) find(entry.value);
  }
}

Constant constant_of(const JsonValue& scalar) {
  if (const inbox::JsonText* text = scalar.if_string()) return Constant::string(text->view());
  if (const std::int64_t* integer = scalar.if_integer()) return Constant::integer(*integer);
  return Constant::number(*scalar.if_number());
}

ConstantScan scan_size(const JsonValue& value, const Repeats& repeats) {
  ConstantScan scan;
  scan.registers = scan_constants(value, repeats, [&scan](const auto&) { ++scan.constants; });
  return scan;
}

std::span<const Layout::Child> Layout::children(const JsonValue& container) const {
  const auto found = ranges_.find(&container);
  if (found == ranges_.end()) return {};
  return {children_.data() + found->second.first, found->second.second};
}

// Hears of every list and object as append_ids walks them, keeps its children
// while it is open, and hands those of the larger ones to the layout. Constants
// are looked up in batches (their places among the ids are taken at once).
class LayoutRecorder {
 public:
  LayoutRecorder(ConstantTable& table, PodArray<std::uint32_t>& ids, Layout& layout)
      : table_(table), ids_(ids), layout_(layout) {}

  template <typename Scalar>
  void operator()(const Scalar& constant) {
    ids_.push_back(0);
    pending_[pending_count_++] = constant_of(constant);
    if (pending_count_ == ConstantTable::kBatch) flush();
  }
  // Cuts go into the value itself and into lists and objects of many children
  // near it; the children of the many small ones further down are not kept.
  void open(const JsonValue& container) {
    const std::size_t children =
        container.if_list() != nullptr ? container.if_list()->size() : container.if_object()->size();
    const bool kept = open_.empty() || (open_.size() <= kKeptDepth && children >= kKeptChildren);
    open_.push_back({children_.size(), ids_.size(), ids_.size(), kept});
  }
  void child(std::size_t registers) {
    Open& container = open_.back();
    if (!container.kept) return;
    children_.push_back({static_cast<std::uint32_t>(ids_.size() - container.child_start),
                         static_cast<std::uint32_t>(registers)});
    container.child_start = ids_.size();
  }
  void close(const JsonValue& container) {
    const Open closed = open_.back();
    open_.pop_back();
    if (closed.kept && ids_.size() - closed.start >= Layout::kRecorded) {
      layout_.ranges_.emplace(&container,
                              std::pair{layout_.children_.size(), children_.size() - closed.first_child});
      layout_.children_.insert(layout_.children_.end(),
                               children_.begin() + static_cast<std::ptrdiff_t>(closed.first_child),
                               children_.end());
    }
    children_.resize(closed.first_child);
  }
  // Looks up the constants still waiting.
  void flush() {
    if (pending_count_ == 0) return;
    table_.ids({pending_, pending_count_}, &ids_[ids_.size() - pending_count_]);
    pending_count_ = 0;
  }

 private:
  static constexpr std::size_t kKeptDepth = 2;
  static constexpr std::size_t kKeptChildren = 16;

  struct Open {
    std::size_t first_child;  // in children_
    std::size_t start;        // its first constant's place in the ids
    std::size_t child_start;  // where the current child's constants begin
    bool kept;                // its children are kept
  };
  ConstantTable& table_;
  PodArray<std::uint32_t>& ids_;
  Layout& layout_;
  Constant pending_[ConstantTable::kBatch];
  std::size_t pending_count_ = 0;
  std::vector<Open> open_;
  std::vector<Layout::Child> children_;
};

std::size_t append_ids(const JsonValue& value, const Repeats& repeats, ConstantTable& table,
                       PodArray<std::uint32_t>& ids, Layout* layout) {
  Layout unused;
  LayoutRecorder recorder(table, ids, layout != nullptr ? *layout : unused);
  const std::size_t registers = scan_constants(value, repeats, recorder);
  recorder.flush();
  return registers;
}

}  // namespace tessary::sync::inbox_file

// The file is written from events (a table opens, an item or entry begins, a
// scalar, an item ends, a table closes) that two sinks take: one writes the
// text, the other follows what Lua 5.1 holds while it reads that text, so the
// limits are checked on exactly what is written.

#include "sync/inbox/inbox_file.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/fatal.h"
#include "sync/inbox/lua_limits.h"
#include "sync/inbox/lua_literals.h"
#include "sync/inbox/pieces.h"
#include "sync/inbox/walk.h"

namespace tessary::sync::inbox_file {
namespace {

constexpr std::string_view kInbox = "TessaryKeepmarkInbox";
constexpr std::string_view kAdd = "TessaryKeepmarkInbox_Add";
constexpr std::string_view kFirstLine =
    "-- Tessary Keepmark inbox, written by the Tessary desktop app; data generated at ";
constexpr std::string_view kSecondLine =
    "-- The app replaces this file whole on every sync. Do not edit it.\n";

// Registers that a dataset's table finds in use in the file's table: that
// table and the datasets' table, each with its key in a register at worst.
constexpr std::size_t kTableHeld = 4;
// In a part's function: the add function and the dataset's name.
constexpr std::size_t kPartHeld = 2;

// Appends to a string.
class StringOut {
 public:
  explicit StringOut(std::string& out) : out_(out) {}
  void put(char c) { out_.push_back(c); }
  void put(std::string_view text) { out_.append(text); }
  void tabs(std::size_t count) { out_.append(count, '\t'); }
  void string(std::string_view text) { write_string(text, out_); }
  void key(std::string_view name) { write_key(name, out_); }
  void integer(std::int64_t integer) { append_integer(integer, out_); }
  void number(double number) { append_number(number, out_); }
  bool stopped() const { return false; }

 private:
  std::string& out_;
};

// Counts what StringOut would append: a large file is counted first and then
// written once into a string of its size, where a string growing by doubling
// would copy it several times over.
class SizeOut {
 public:
  // Stops (see stopped) once the size is past `limit`.
  explicit SizeOut(std::size_t limit = std::numeric_limits<std::size_t>::max()) : limit_(limit) {}

  void put(char) { ++size_; }
  void put(std::string_view text) { size_ += text.size(); }
  void tabs(std::size_t count) { size_ += count; }
  void string(std::string_view text) { size_ += string_size(text); }
  void key(std::string_view name) { size_ += key_size(name); }
  void integer(std::int64_t integer) { size_ += integer_size(integer); }
  void number(double number) { size_ += number_size(number); }
  std::size_t size() const { return size_; }
  // Whatever follows would only make it larger.
  bool stopped() const { return size_ > limit_; }

 private:
  std::size_t limit_;
  std::size_t size_ = 0;
};

// Lays out the text of the events.
template <typename Out>
class TextSink {
 public:
  explicit TextSink(Out& out) : out_(out) {}

  Out& out() { return out_; }
  bool stopped() const { return out_.stopped(); }

  void open(bool) { out_.put('{'); }
  void item(std::size_t depth, bool first) { begin_line(depth, first); }
  void entry(std::string_view name, std::size_t depth, bool first) {
    begin_line(depth, first);
    out_.key(name);
    out_.put(" = ");
  }
  void scalar(const JsonValue& value, bool) {
    switch (value.kind()) {
      case JsonValue::Kind::boolean:
        out_.put(*value.if_boolean() ? "true" : "false");
        return;
      case JsonValue::Kind::integer:
        out_.integer(*value.if_integer());
        return;
      case JsonValue::Kind::number:
        out_.number(*value.if_number());
        return;
      case JsonValue::Kind::string:
        out_.string(value.if_string()->view());
        return;
      default:
        out_.put("nil");
    }
  }
  void end_item(bool) { out_.put(",\n"); }
  void close(std::size_t depth, bool empty) {
    if (!empty) out_.tabs(depth);
    out_.put('}');
  }

 private:
  void begin_line(std::size_t depth, bool first) {
    if (first) out_.put('\n');
    out_.tabs(depth + 1);
  }

  Out& out_;
};

[[noreturn]] void refuse_null_item() {
  platform::fatal("a null array item is refused before an export is kept");
}

template <typename Sink>
void emit_value(Sink& sink, const JsonValue& value, std::size_t depth, const Repeats& repeats);

// An item of the list whose table is at `depth`.
template <typename Sink>
void emit_item(Sink& sink, const JsonValue& item, std::size_t depth, bool first, const Repeats& repeats) {
  if (item.is_null()) refuse_null_item();
  sink.item(depth, first);
  if (item.is_container()) {
    emit_value(sink, item, depth + 1, repeats);
  } else {
    sink.scalar(item, true);
  }
  sink.end_item(true);
}

// An entry of the object whose table is at `depth`, unless its value is null.
// True when it was written.
template <typename Sink>
bool emit_entry(Sink& sink, const JsonEntry& entry, std::size_t depth, bool first, const Repeats& repeats) {
  if (entry.value.is_null()) return false;
  sink.entry(entry.name.view(), depth, first);
  if (entry.value.is_container()) {
    emit_value(sink, entry.value, depth + 1, repeats);
  } else {
    sink.scalar(entry.value, false);
  }
  sink.end_item(false);
  return true;
}

// The value, its table at `depth`. A sink that has stopped is given nothing
// more: what it measured is already past its limit.
template <typename Sink>
void emit_value(Sink& sink, const JsonValue& value, std::size_t depth, const Repeats& repeats) {
  if (const JsonList* list = value.if_list()) {
    sink.open(true);
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (sink.stopped()) return;
      emit_item(sink, (*list)[i], depth, i == 0, repeats);
    }
    sink.close(depth, list->empty());
  } else if (const JsonObject* object = value.if_object()) {
    sink.open(false);
    const std::vector<bool>* earlier = repeats.passed_over(*object);
    bool empty = true;
    for (std::size_t i = 0; i < object->size(); ++i) {
      if (sink.stopped()) return;
      if (earlier != nullptr && (*earlier)[i]) continue;
      if (emit_entry(sink, (*object)[i], depth, empty, repeats)) empty = false;
    }
    sink.close(depth, empty);
  } else if (value.kind() == JsonValue::Kind::deep) {
    platform::fatal("a value nested too deep is refused before data is kept");
  } else {
    sink.scalar(value, false);
  }
}

// The merge of pieces [begin, end) of the cut, written at depth 0: the cut
// lists and objects that the pieces lie in are opened as they come, so that
// pieces of one container share its table.
template <typename Sink>
void emit_part(Sink& sink, const Cut& cut, std::size_t begin, std::size_t end, const Repeats& repeats) {
  if (cut.pieces.size() == 1 && cut.pieces[0].index == Cut::kWhole) {
    emit_value(sink, *cut.root, 0, repeats);
    return;
  }
  struct Open {
    std::uint32_t place;
    bool empty;
  };
  std::vector<Open> open{{0, true}};
  std::vector<std::uint32_t> chain;  // a piece's places below the root, outermost first
  sink.open(cut.root->if_list() != nullptr);
  for (std::size_t k = begin; k < end; ++k) {
    if (sink.stopped()) return;
    const Cut::Piece& piece = cut.pieces[k];
    chain.clear();
    for (std::uint32_t place = piece.place; place != 0; place = cut.places[place].parent)
      chain.push_back(place);
    std::reverse(chain.begin(), chain.end());
    std::size_t shared = 1;
    while (shared < open.size() && shared - 1 < chain.size() && open[shared].place == chain[shared - 1])
      ++shared;
    while (open.size() > shared) {
      sink.close(open.size() - 1, open.back().empty);
      sink.end_item(false);
      open.pop_back();
    }
    for (std::size_t i = shared - 1; i < chain.size(); ++i) {
      Open& outer = open.back();
      sink.entry(cut.places[chain[i]].entry->name.view(), open.size() - 1, outer.empty);
      outer.empty = false;
      sink.open(cut.container(chain[i]).if_list() != nullptr);
      open.push_back({chain[i], true});
    }
    Open& at = open.back();
    const std::size_t depth = open.size() - 1;
    const JsonValue& container = cut.container(piece.place);
    if (const JsonList* list = container.if_list()) {
      emit_item(sink, (*list)[piece.index], depth, at.empty, repeats);
      at.empty = false;
    } else if (emit_entry(sink, (*container.if_object())[piece.index], depth, at.empty, repeats)) {
      at.empty = false;
    }
  }
  while (open.size() > 1) {
    sink.close(open.size() - 1, open.back().empty);
    sink.end_item(false);
    open.pop_back();
  }
  sink.close(0, open[0].empty);
}

// What render decided for one dataset it writes.
struct Planned {
  const JsonEntry* entry = nullptr;
  std::size_t registers = 0;  // scan_constants' bound
  bool in_parts = false;
  bool left_out = false;
  Cut cut;
  std::vector<std::size_t> part_starts;  // the first piece of each part
};

// A dataset's line in the table of parts.
template <typename Sink>
void emit_part_count(Sink& sink, const Planned& planned, bool first) {
  sink.entry(planned.entry->name.view(), 1, first);
  sink.scalar(JsonValue(static_cast<std::int64_t>(planned.part_starts.size())), false);
  sink.end_item(false);
}

// A dataset's function lines, one per part, after the table.
template <typename Sink>
void emit_parts(Sink& sink, const Planned& planned, const Repeats& repeats) {
  auto& out = sink.out();
  for (std::size_t p = 0; p < planned.part_starts.size(); ++p) {
    if (sink.stopped()) return;
    const std::size_t end =
        p + 1 < planned.part_starts.size() ? planned.part_starts[p + 1] : planned.cut.pieces.size();
    out.put("F = function() ");
    out.put(kAdd);
    out.put('(');
    out.string(planned.entry->name.view());
    out.put(", ");
    emit_part(sink, planned.cut, planned.part_starts[p], end, repeats);
    out.put(") end F()\n");
  }
}

template <typename Sink>
void emit_table_start(Sink& sink, std::span<const Ack> acks, std::int64_t generated_at,
                      const std::vector<Planned>& plan) {
  sink.open(false);
  sink.entry("format", 0, true);
  sink.scalar(JsonValue(2), false);
  sink.end_item(false);
  sink.entry("generatedAt", 0, false);
  sink.scalar(JsonValue(generated_at), false);
  sink.end_item(false);
  sink.entry("acks", 0, false);
  sink.open(false);
  for (std::size_t i = 0; i < acks.size(); ++i) {
    sink.entry(acks[i].install_id, 1, i == 0);
    sink.open(false);
    sink.entry("seq", 2, true);
    sink.scalar(JsonValue(acks[i].seq), false);
    sink.end_item(false);
    sink.entry("id", 2, false);
    sink.scalar(JsonValue(std::string_view(acks[i].id)), false);
    sink.end_item(false);
    sink.close(2, false);
    sink.end_item(false);
  }
  sink.close(1, acks.empty());
  sink.end_item(false);
  bool parts = false;
  for (const Planned& planned : plan) {
    if (!planned.in_parts || planned.left_out) continue;
    if (!parts) {
      sink.entry("parts", 0, false);
      sink.open(false);
    }
    emit_part_count(sink, planned, !parts);
    parts = true;
  }
  if (parts) {
    sink.close(1, false);
    sink.end_item(false);
  }
  sink.entry("datasets", 0, false);
  sink.open(false);
}

template <typename Sink>
void emit_dataset(Sink& sink, const Planned& planned, bool first, const Repeats& repeats) {
  sink.entry(planned.entry->name.view(), 1, first);
  emit_value(sink, planned.entry->value, 2, repeats);
  sink.end_item(false);
}

template <typename Sink>
void emit_table_end(Sink& sink, bool no_datasets) {
  sink.close(1, no_datasets);
  sink.end_item(false);
  sink.close(0, false);
}

class Planner {
 public:
  Planner(std::span<const Ack> acks, std::int64_t generated_at, std::size_t budget, const Repeats& repeats)
      : budget_(budget), repeats_(repeats) {
    for (std::string_view name : {kInbox, std::string_view("format"), std::string_view("generatedAt"),
                                  std::string_view("acks"), std::string_view("datasets")}) {
      join_base(Constant::string(name));
    }
    join_base(Constant::integer(2));
    join_base(Constant::integer(generated_at));
    for (const Ack& ack : acks) {
      join_base(Constant::string(ack.install_id));
      join_base(Constant::string("seq"));
      join_base(Constant::integer(ack.seq));
      join_base(Constant::string("id"));
      join_base(Constant::string(ack.id));
    }
  }

  // Places the dataset in the table, when its constants fit beside those
  // already there, or in parts. Its constants are hashed once, into ids that
  // the placing, cutting and grouping then count.
  Planned place(const JsonEntry& entry) {
    Planned planned;
    planned.entry = &entry;
    ids_.clear();
    Layout layout;
    planned.registers = append_ids(entry.value, repeats_, table_, ids_, &layout);
    const std::uint32_t name = table_.id(Constant::string(entry.name.view()));
    grow_marks();
    ++dataset_;
    fresh_.clear();
    for (const std::uint32_t id : ids_) count_fresh(id);
    count_fresh(name);
    if (base_size_ + fresh_.size() <= budget_) {
      for (std::uint32_t id : fresh_) marks_[id].in_base = 1;
      base_size_ += fresh_.size();
    } else {
      planned.in_parts = true;
      planned.cut =
          prepare_value(entry.value, budget_, repeats_, {ids_.begin(), ids_.size()}, layout, counter_);
      planned.registers = planned.cut.registers;
      planned.left_out = !group(planned, name);
    }
    return planned;
  }

 private:
  void grow_marks() {
    const std::size_t size = table_.size();
    if (marks_.size() < size) marks_.grow_to(std::max<std::size_t>(size, marks_.size() * 2));
  }

  void join_base(const Constant& constant) {
    const std::uint32_t id = table_.id(constant);
    grow_marks();
    base_size_ += marks_[id].in_base == 0 ? 1 : 0;
    marks_[id].in_base = 1;
  }

  void count_fresh(std::uint32_t id) {
    Marks& marks = marks_[id];
    if (std::exchange(marks.dataset, dataset_) != dataset_ && marks.in_base == 0) fresh_.push_back(id);
  }

  // Groups the pieces into parts; false when a part would hold more constants
  // than a function of Lua 5.1 may.
  bool group(Planned& planned, std::uint32_t name) {
    const Cut& cut = planned.cut;
    const std::uint32_t add = table_.id(Constant::string(kAdd));
    grow_marks();
    std::size_t part_size = 0;
    std::vector<std::uint32_t> ids;
    const auto in_piece = [&](std::uint32_t id) {
      if (std::exchange(marks_[id].piece, piece_) != piece_) ids.push_back(id);
    };
    for (std::size_t k = 0; k < cut.pieces.size(); ++k) {
      const Cut::Piece& piece = cut.pieces[k];
      ++piece_;
      ids.clear();
      for (std::uint32_t place = piece.place; place != 0; place = cut.places[place].parent) {
        in_piece(ids_[cut.places[place].key]);
      }
      for (std::size_t at = piece.first; at < piece.first + piece.count; ++at) in_piece(ids_[at]);
      std::size_t fresh = 0;
      for (std::uint32_t id : ids) fresh += marks_[id].part != part_ ? 1 : 0;
      if (k == 0 || part_size + fresh > budget_) {
        ++part_;
        planned.part_starts.push_back(k);
        part_size = join_part(add) + join_part(name);
      }
      for (std::uint32_t id : ids) part_size += join_part(id);
      if (part_size > kMaxCountedConstants) return false;
    }
    return true;
  }

  // 1 when the constant is new to the current part.
  std::size_t join_part(std::uint32_t id) { return std::exchange(marks_[id].part, part_) != part_ ? 1 : 0; }

  std::size_t budget_;
  const Repeats& repeats_;
  ConstantTable table_;
  PodArray<std::uint32_t> ids_;  // the constants of the dataset being placed
  DistinctCounter counter_;
  // What the planner knows of a constant, by its id, in one place: the
  // dataset, piece and part that last counted it, and whether the table holds it.
  struct Marks {
    std::uint32_t dataset;
    std::uint32_t piece;
    std::uint32_t part;
    std::uint32_t in_base;
  };
  PodArray<Marks> marks_;
  std::size_t base_size_ = 0;
  std::uint32_t dataset_ = 0;
  std::vector<std::uint32_t> fresh_;
  std::uint32_t piece_ = 0;
  std::uint32_t part_ = 0;
};

// Leaves out a dataset in parts of which one part would need more registers
// than a function may have.
void check_part_registers(Planned& planned, const Repeats& repeats) {
  if (kPartHeld + planned.registers <= kRegisterLimit) return;
  for (std::size_t p = 0; p < planned.part_starts.size() && !planned.left_out; ++p) {
    const std::size_t end =
        p + 1 < planned.part_starts.size() ? planned.part_starts[p + 1] : planned.cut.pieces.size();
    LuaFunction function(kPartHeld, {kAdd, planned.entry->name.view()});
    emit_part(function, planned.cut, planned.part_starts[p], end, repeats);
    planned.left_out = function.peak() > kRegisterLimit;
  }
}

// Leaves out each dataset in the table that would need more registers than
// the file's function may have. Where a dataset's key lies in register terms
// depends on the constants written before it, so the file is followed from its
// start, as far as the last dataset that needs a close look.
void check_table_registers(std::vector<Planned>& plan, std::span<const Ack> acks, std::int64_t generated_at,
                           const Repeats& repeats) {
  const auto close_look = [](const Planned& planned) {
    return !planned.in_parts && kTableHeld + planned.registers > kRegisterLimit;
  };
  const auto last = std::find_if(plan.rbegin(), plan.rend(), close_look);
  if (last == plan.rend()) return;
  const auto end = last.base();
  LuaFunction function(0, {kInbox});
  emit_table_start(function, acks, generated_at, plan);
  bool first = true;
  for (auto it = plan.begin(); it != end; ++it) {
    if (it->in_parts) continue;
    if (close_look(*it)) {
      const LuaFunction before = function;
      function.reset_peak();
      emit_dataset(function, *it, first, repeats);
      it->left_out = function.peak() > kRegisterLimit;
      if (it->left_out) {
        function = before;
        continue;
      }
    } else if (!function.constants_settled()) {
      emit_dataset(function, *it, first, repeats);
    }
    first = false;
  }
}

template <typename Sink>
void emit_file(Sink& sink, std::span<const Ack> acks, std::int64_t generated_at,
               const std::vector<Planned>& plan, const Repeats& repeats) {
  auto& out = sink.out();
  out.put(kFirstLine);
  out.put(iso_time(generated_at));
  out.put(".\n");
  out.put(kSecondLine);
  out.put(kInbox);
  out.put(" = ");
  emit_table_start(sink, acks, generated_at, plan);
  bool no_datasets = true;
  bool parts = false;
  for (const Planned& planned : plan) {
    if (planned.left_out) continue;
    if (planned.in_parts) {
      parts = true;
    } else {
      emit_dataset(sink, planned, no_datasets, repeats);
      no_datasets = false;
    }
  }
  emit_table_end(sink, no_datasets);
  out.put('\n');
  if (parts) out.put("local F\n");
  for (const Planned& planned : plan) {
    if (planned.in_parts && !planned.left_out) emit_parts(sink, planned, repeats);
  }
}

// Room for the brackets that a first dataset in the table or in parts adds to
// the frame: a tab, and "\tparts = {", "\t},\n" and "local F\n" (23 bytes in all).
constexpr std::size_t kBracketsRoom = 32;

// The bytes of the file without any dataset, with the brackets' room.
std::size_t frame_bytes(std::span<const Ack> acks, std::int64_t generated_at, const Repeats& repeats) {
  SizeOut bare;
  TextSink bare_sink(bare);
  emit_file(bare_sink, acks, generated_at, {}, repeats);
  return bare.size() + kBracketsRoom;
}

// Whether the dataset alone could fit beside the frame. Written at depth 0 it
// takes fewer bytes than in the table (two tabs deeper) or in parts (the same
// depth, with the function lines and the cut containers opened again), so one
// that does not fit so is left out before the planner counts its constants.
bool may_fit(const JsonEntry& entry, std::size_t room, const Repeats& repeats) {
  SizeOut size(room);
  TextSink sink(size);
  emit_value(sink, entry.value, 0, repeats);
  return !size.stopped();
}

// Leaves out, in dataset order, each dataset that would take the file past
// the byte budget; each is measured no further than the room left beside the
// file's frame and the datasets kept before it.
void keep_within(std::vector<Planned>& plan, std::size_t frame, std::size_t byte_budget,
                 const Repeats& repeats) {
  std::size_t used = frame;
  for (Planned& planned : plan) {
    if (planned.left_out) continue;
    const std::size_t room = byte_budget > used ? byte_budget - used : 0;
    SizeOut size(room);
    TextSink sink(size);
    if (planned.in_parts) {
      emit_part_count(sink, planned, true);
      emit_parts(sink, planned, repeats);
    } else {
      emit_dataset(sink, planned, true, repeats);
    }
    if (size.stopped()) {
      planned.left_out = true;
    } else {
      used += size.size();
    }
  }
}

}  // namespace

void write_value(const JsonValue& value, std::size_t depth, std::string& text) {
  Repeats repeats;
  repeats.find(value);
  StringOut out(text);
  TextSink sink(out);
  emit_value(sink, value, depth, repeats);
}

RenderedFile render(std::span<const Ack> acks, const JsonObject& datasets, std::int64_t generated_at,
                    std::size_t budget, std::size_t byte_budget) {
  // Of datasets that share a name the last is written, in its own place.
  const std::vector<bool> earlier = Repeats::earlier_entries(datasets);
  Repeats repeats;
  std::vector<const JsonEntry*> written;
  for (std::size_t i = 0; i < datasets.size(); ++i) {
    if ((!earlier.empty() && earlier[i]) || datasets[i].value.is_null()) continue;
    written.push_back(&datasets[i]);
    repeats.find(datasets[i].value);
  }

  const std::size_t frame = frame_bytes(acks, generated_at, repeats);
  const std::size_t room = byte_budget > frame ? byte_budget - frame : 0;
  std::vector<Planned> plan;
  plan.reserve(written.size());
  {
    Planner planner(acks, generated_at, budget, repeats);
    for (const JsonEntry* entry : written) {
      if (!may_fit(*entry, room, repeats)) {
        Planned too_large;
        too_large.entry = entry;
        too_large.left_out = true;
        plan.push_back(std::move(too_large));
        continue;
      }
      plan.push_back(planner.place(*entry));
      if (plan.back().in_parts && !plan.back().left_out) check_part_registers(plan.back(), repeats);
    }
  }
  check_table_registers(plan, acks, generated_at, repeats);

  // Most files are far within the byte budget, and one count of the whole
  // file, which sizes the text anyway, shows it: keep_within measures each
  // dataset kept as if it were the first of its kind (a line feed more than
  // the file gives the others), beside the frame and its brackets' room, so
  // it keeps every dataset when the file with them all, one byte a dataset and
  // that room fit. Only a file that comes near the budget is measured again,
  // dataset by dataset.
  std::size_t kept = 0;
  for (const Planned& planned : plan) kept += planned.left_out ? 0 : 1;
  SizeOut size(byte_budget);
  TextSink counter(size);
  emit_file(counter, acks, generated_at, plan, repeats);
  if (size.stopped() || size.size() + kBracketsRoom + kept > byte_budget) {
    keep_within(plan, frame, byte_budget, repeats);
    size = SizeOut();
    emit_file(counter, acks, generated_at, plan, repeats);
  }

  RenderedFile file;
  for (const Planned& planned : plan) {
    if (planned.left_out) file.left_out.push_back(planned.entry->name.str());
  }
  file.text.reserve(size.size());
  StringOut text(file.text);
  TextSink sink(text);
  emit_file(sink, acks, generated_at, plan, repeats);
  return file;
}

}  // namespace tessary::sync::inbox_file

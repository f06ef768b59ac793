/*
 * Implements the in-memory cell node, whose accessors differ by kind, and the borrow checks around
 * it. Content, query and reference nodes carry their own tags, children and properties; a
 * reference takes its text from the target, and an embed passes nearly everything on. Passing on
 * borrows the target for the length of the call and repeats at each hop, so a chain of embeds is
 * borrowed node by node. CellSlot::lock and lock_mut end the program on a conflicting borrow,
 * while the try_ forms return nothing, so guards on a target must be dropped before writing
 * through a node that points to it.
 */
#include "src/backend/cell.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "src/backend/log.hpp"

namespace ulvane::backend {

namespace {

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// Joins several lambdas into one callable for std::visit. A lambda naming EmbedData wins over a
// generic auto one, which is how embeds are singled out below.
template <typename... F>
struct Overload : F... {
  using F::operator()...;
};
template <typename... F>
Overload(F...) -> Overload<F...>;

const Cell::EmbedData* as_embed(const Cell& cell) {
  return std::get_if<Cell::EmbedData>(&cell.data);
}

}  // namespace

Cell Cell::make(const Uuid& id, const CellType& type, std::string content,
                std::vector<std::string> tags, Properties properties, std::optional<Uuid> parent_id,
                std::optional<Uuid> previous_sibling_id) {
  Cell cell;
  cell.id = id;
  cell.parent_id = parent_id;
  cell.previous_sibling_id = previous_sibling_id;
  // References and embeds need a target that this signature cannot pass, so both abort. Children
  // start empty, and next_sibling_id stays unset until the node is linked.
  switch (type.kind) {
    case CellType::Kind::Content:
      cell.data =
          ContentData{type.content, std::move(properties), std::move(content), {}, std::move(tags)};
      break;
    case CellType::Kind::Query:
      cell.data = QueryData{std::move(properties), std::move(content), {}, std::move(tags)};
      break;
    case CellType::Kind::Ref:
      stop("Use reference() to create reference cells");
    case CellType::Kind::Embed:
      stop("Use embed() to create embed cells");
  }
  return cell;
}

// The target must not be null: content() and set_content() dereference it without a test.
Cell Cell::reference(const Uuid& id, CellHandle target, std::vector<std::string> tags,
                     Properties properties, std::optional<Uuid> parent_id,
                     std::optional<Uuid> previous_sibling_id) {
  Cell cell;
  cell.id = id;
  cell.parent_id = parent_id;
  cell.previous_sibling_id = previous_sibling_id;
  cell.data = RefData{std::move(target), std::move(properties), {}, std::move(tags)};
  return cell;
}

Cell Cell::embed(const Uuid& id, CellHandle target, std::optional<Uuid> parent_id,
                 std::optional<Uuid> previous_sibling_id) {
  Cell cell;
  cell.id = id;
  cell.parent_id = parent_id;
  cell.previous_sibling_id = previous_sibling_id;
  cell.data = EmbedData{std::move(target)};
  return cell;
}

CellType Cell::cell_type() const {
  return std::visit(Overload{[](const ContentData& d) {
                               return CellType{CellType::Kind::Content, d.content_type};
                             },
                             [](const QueryData&) { return CellType::query(); },
                             [](const RefData&) { return CellType::ref(); },
                             [](const EmbedData&) { return CellType::embed(); }},
                    data);
}

// The returned handle shares ownership, so in target()->lock() it keeps the node alive until the
// guard, destroyed first, has given back its borrow.
CellHandle Cell::target() const {
  if (auto* ref = std::get_if<RefData>(&data)) return ref->target;
  if (auto* embed = as_embed(*this)) return embed->target;
  return nullptr;
}

std::string cell_type_debug(const CellType& type) {
  if (type.kind != CellType::Kind::Content) return api::kind_word(type.kind);
  return fmt::format("{}({})", api::kind_word(type.kind), api::content_word(type.content));
}

// Null is the sign for an embed, on which the property methods below turn to the target; a
// reference answers with its own properties.
Properties* Cell::own_properties() {
  return std::visit(Overload{[](ContentData& d) -> Properties* { return &d.properties; },
                             [](QueryData& d) -> Properties* { return &d.properties; },
                             [](RefData& d) -> Properties* { return &d.properties; },
                             [](EmbedData&) -> Properties* { return nullptr; }},
                    data);
}
const Properties* Cell::own_properties() const {
  return const_cast<Cell*>(this)->own_properties();
}

std::string Cell::content() const {
  if (auto* d = std::get_if<ContentData>(&data)) return d->content;
  if (auto* d = std::get_if<QueryData>(&data)) return d->content;
  return target()->lock()->content();
}

// The pointer is good only while the node lives and its text is not replaced, so the caller has to
// keep its borrow meanwhile.
const std::string* Cell::own_content() const {
  if (auto* d = std::get_if<ContentData>(&data)) return &d->content;
  if (auto* d = std::get_if<QueryData>(&data)) return &d->content;
  return nullptr;
}

// Through a reference or embed the write lands in the target, under a write borrow that aborts if
// anyone still holds a guard on it.
void Cell::set_content(std::string text) {
  if (auto* d = std::get_if<ContentData>(&data)) {
    d->content = std::move(text);
  } else if (auto* d = std::get_if<QueryData>(&data)) {
    d->content = std::move(text);
  } else {
    target()->lock_mut()->set_content(std::move(text));
  }
}

// Unlike the text, a reference's tags are its own; only an embed shows its target's.
std::vector<std::string> Cell::tags() const {
  if (auto* e = as_embed(*this)) return e->target->lock()->tags();
  return std::visit(Overload{[](const EmbedData&) { return std::vector<std::string>{}; },
                             [](const auto& d) { return d.tags; }},
                    data);
}

void Cell::set_tags(std::vector<std::string> tags) {
  if (auto* e = as_embed(*this)) return e->target->lock_mut()->set_tags(std::move(tags));
  std::visit(Overload{[](EmbedData&) {}, [&](auto& d) { d.tags = std::move(tags); }}, data);
}

std::vector<Uuid> Cell::get_children() const {
  std::vector<Uuid> children;
  append_children(children);
  return children;
}

void Cell::append_children(std::vector<Uuid>& out) const {
  if (auto* e = as_embed(*this)) {
    // Asked while the target is being changed, an embed shows no children instead of failing.
    if (auto target = e->target->try_lock()) (*target)->append_children(out);
    return;
  }
  std::visit(
      Overload{[](const EmbedData&) {},
               [&](const auto& d) { out.insert(out.end(), d.children.begin(), d.children.end()); }},
      data);
}

namespace {
// Null marks an embed, which has no list of its own. set_children and add_child then fail, while
// insert_child and remove_child go on to the target.
std::vector<Uuid>* own_children(Cell::Variant& data) {
  return std::visit(Overload{[](Cell::EmbedData&) -> std::vector<Uuid>* { return nullptr; },
                             [](auto& d) -> std::vector<Uuid>* { return &d.children; }},
                    data);
}
}  // namespace

Result<void> Cell::set_children(std::vector<Uuid> children) {
  auto* own = own_children(data);
  if (!own) return base::fail("Cannot set children on embed cells");
  *own = std::move(children);
  return {};
}

Result<void> Cell::add_child(const Uuid& child) {
  auto* own = own_children(data);
  if (!own) return base::fail("Cannot add child to embed cells");
  own->push_back(child);
  return {};
}

Result<void> Cell::insert_child(std::size_t index, const Uuid& child) {
  auto* own = own_children(data);
  if (!own) return target()->lock_mut()->insert_child(index, child);
  // An index equal to the size appends: with two children, 2 is accepted and 3 fails.
  if (index > own->size()) return base::fail(base::ErrorKind::invalid, "Index out of bounds");
  own->insert(own->begin() + static_cast<std::ptrdiff_t>(index), child);
  return {};
}

void Cell::remove_child(const Uuid& child) {
  cell_log()->debug("Removing child {}", child.to_string());
  auto* own = own_children(data);
  if (!own) return target()->lock_mut()->remove_child(child);
  // Every equal id goes, not just the first: removing a from [a, b, a] leaves [b], and an id not
  // in the list changes nothing.
  own->erase(std::remove(own->begin(), own->end(), child), own->end());
}

Properties Cell::properties() const {
  if (auto* own = own_properties()) return *own;
  return target()->lock()->properties();
}

void Cell::set_properties(Properties properties) {
  if (auto* own = own_properties()) {
    *own = std::move(properties);
  } else {
    target()->lock_mut()->set_properties(std::move(properties));
  }
}

std::vector<Uuid> Cell::get_depends_on() const {
  auto* own = own_properties();
  if (!own) return target()->lock()->get_depends_on();
  return own->depends_on.value_or(std::vector<Uuid>{});
}

void Cell::set_depends_on(std::vector<Uuid> ids) {
  auto* own = own_properties();
  if (!own) return target()->lock_mut()->set_depends_on(std::move(ids));
  // An empty list is stored as absent, so this setter leaves one form for having no dependencies;
  // get_depends_on reads it back as empty.
  if (ids.empty()) {
    own->depends_on.reset();
  } else {
    own->depends_on = std::move(ids);
  }
}

bool Cell::is_marked() const {
  auto* own = own_properties();
  if (!own) return target()->lock()->is_marked();
  return own->marked.value_or(false);
}

void Cell::toggle_mark() {
  auto* own = own_properties();
  if (!own) return target()->lock_mut()->toggle_mark();
  // Absent counts as unmarked, so the first toggle stores true and the next stores false, not
  // absent.
  own->marked = !own->marked.value_or(false);
}

std::optional<TaskStatus> Cell::get_task_status() const {
  auto* own = own_properties();
  if (!own) return target()->lock()->get_task_status();
  if (!own->task) return std::nullopt;
  return own->task->status;
}

void Cell::set_task_status(TaskStatus status) {
  auto* own = own_properties();
  if (!own) return target()->lock_mut()->set_task_status(status);
  // Setting a status turns a plain cell into a task; on an existing task the priority is kept.
  if (!own->task) own->task = api::TaskData{};
  own->task->status = status;
}

std::optional<TaskPriority> Cell::get_task_priority() const {
  auto* own = own_properties();
  if (!own) return target()->lock()->get_task_priority();
  if (!own->task) return std::nullopt;
  return own->task->priority;
}

void Cell::set_task_priority(TaskPriority priority) {
  auto* own = own_properties();
  if (!own) return target()->lock_mut()->set_task_priority(priority);
  if (!own->task) own->task = api::TaskData{TaskStatus::Todo, std::nullopt, std::nullopt};
  own->task->priority = priority;
}

void Cell::clear_task_priority() {
  auto* own = own_properties();
  if (!own) return target()->lock_mut()->clear_task_priority();
  // The task and its status remain, and a cell without task data does not gain any.
  if (own->task) own->task->priority.reset();
}

void Cell::remove_task_data() {
  auto* own = own_properties();
  if (!own) return target()->lock_mut()->remove_task_data();
  own->task.reset();
}

CellSlot::ReadGuard CellSlot::lock() const {
  // Only a writer conflicts, so readers stack: a state of 2 becomes 3 when the guard is built.
  if (state_ < 0) {
    cell_log()->error(
        "RefCell borrow failed: {}. This may indicate a circular reference or concurrent access "
        "pattern.",
        "BorrowError");
    cell_log()->error(
        "This will panic to make the issue immediately visible. Check for circular references in "
        "Reference/Embed chains.");
    stop("RefCell borrow failed - check logs for details. Error: BorrowError");
  }
  return ReadGuard(this);
}

CellSlot::WriteGuard CellSlot::lock_mut() {
  // Readers block a writer too, even one held further up the same call chain: with one read guard
  // open the state is 1 and this aborts.
  if (state_ != 0) {
    cell_log()->error(
        "RefCell borrow_mut failed: {}. This may indicate a circular reference or concurrent "
        "mutable access.",
        "BorrowMutError");
    cell_log()->error(
        "This will panic to make the issue immediately visible. Check for overlapping mutable "
        "borrows.");
    stop("RefCell borrow_mut failed - check logs for details. Error: BorrowMutError");
  }
  return WriteGuard(this);
}

std::optional<CellSlot::ReadGuard> CellSlot::try_lock() const {
  if (state_ < 0) {
    // The refused reader goes on with an incomplete view, so the flag makes the end of the write
    // count as a shape change even if kind and children stayed the same.
    read_while_written_ = true;
    return std::nullopt;
  }
  return ReadGuard(this);
}

std::optional<CellSlot::WriteGuard> CellSlot::try_lock_mut() {
  if (state_ != 0) return std::nullopt;
  return WriteGuard(this);
}

}  // namespace ulvane::backend

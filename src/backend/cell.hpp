#pragma once
// The desktop's in-memory node of one cell. A node knows its next sibling (the server keeps
// only the previous one), and a reference or embed holds its target's node itself, so a change
// made through it is seen by every holder of the target. UI thread only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/api/records.hpp"

namespace ulvane::backend {

using api::CellRecord;
using api::CellType;
using api::ContentType;
using api::Properties;
using api::TaskPriority;
using api::TaskStatus;
using base::Result;
using base::Uuid;

class CellSlot;
using CellHandle = std::shared_ptr<CellSlot>;

struct CellContentData {
  ContentType content_type = ContentType::Markdown;
  Properties properties;
  std::string content;
  std::vector<Uuid> children;
  std::vector<std::string> tags;
};
// Children of a query are its current results, kept only in memory.
struct CellQueryData {
  Properties properties;
  std::string content;
  std::vector<Uuid> children;
  std::vector<std::string> tags;
};
struct CellRefData {
  CellHandle target;
  Properties properties;
  std::vector<Uuid> children;
  std::vector<std::string> tags;
};
struct CellEmbedData {
  CellHandle target;
};

class Cell {
 public:
  using ContentData = CellContentData;
  using QueryData = CellQueryData;
  using RefData = CellRefData;
  using EmbedData = CellEmbedData;
  using Variant = std::variant<ContentData, QueryData, RefData, EmbedData>;

  // Content or query only; asking for a reference or embed is a programming error.
  static Cell make(const Uuid& id, const CellType& type, std::string content,
                   std::vector<std::string> tags, Properties properties,
                   std::optional<Uuid> parent_id, std::optional<Uuid> previous_sibling_id);
  static Cell reference(const Uuid& id, CellHandle target, std::vector<std::string> tags,
                        Properties properties, std::optional<Uuid> parent_id,
                        std::optional<Uuid> previous_sibling_id);
  static Cell embed(const Uuid& id, CellHandle target, std::optional<Uuid> parent_id,
                    std::optional<Uuid> previous_sibling_id);

  Uuid id;
  std::optional<Uuid> parent_id;
  std::optional<Uuid> previous_sibling_id;
  std::optional<Uuid> next_sibling_id;  // never sent to the server
  Variant data;

  CellType cell_type() const;
  bool is_content() const { return std::holds_alternative<ContentData>(data); }
  bool is_query() const { return std::holds_alternative<QueryData>(data); }
  bool is_ref() const { return std::holds_alternative<RefData>(data); }
  bool is_embed() const { return std::holds_alternative<EmbedData>(data); }
  // The target of a reference or embed; null otherwise.
  CellHandle target() const;

  std::string content() const;
  void set_content(std::string text);
  // What copies of the text start from; the same as content().
  std::string get_raw_content() const { return content(); }
  // The cell's own text, read in place; null for a reference or embed, whose text is its
  // target's.
  const std::string* own_content() const;
  std::vector<std::string> tags() const;
  void set_tags(std::vector<std::string> tags);
  std::vector<Uuid> get_children() const;
  // The same children added to the end of `out`, which walks reuse from node to node.
  void append_children(std::vector<Uuid>& out) const;
  // What a walk of the tree reads of a node: its kind and the children it shows.
  struct Shape {
    std::size_t kind = 0;
    std::vector<Uuid> children;
    friend bool operator==(const Shape&, const Shape&) = default;
  };
  Shape shape() const { return {data.index(), get_children()}; }
  Result<void> set_children(std::vector<Uuid> children);
  Result<void> add_child(const Uuid& child);
  Result<void> insert_child(std::size_t index, const Uuid& child);
  void remove_child(const Uuid& child);
  Properties properties() const;
  void set_properties(Properties properties);
  std::vector<Uuid> get_depends_on() const;
  void set_depends_on(std::vector<Uuid> ids);
  bool is_marked() const;
  void toggle_mark();
  std::optional<TaskStatus> get_task_status() const;
  void set_task_status(TaskStatus status);
  std::optional<TaskPriority> get_task_priority() const;
  void set_task_priority(TaskPriority priority);
  void clear_task_priority();
  void remove_task_data();

 private:
  // Own properties of content, query and reference nodes; null for an embed.
  Properties* own_properties();
  const Properties* own_properties() const;
};

// "Content(Markdown)", "Ref", ... as log lines print a cell type.
std::string cell_type_debug(const CellType& type);

// Counts the changes made to cell nodes and to the cache that holds them: every write borrow of
// a node counts, when it is taken and again when it ends. Whatever is built from the nodes (the
// rows of a cells editor) is still current while the count is the one it was built at.
// The shape count moves only with what the tree's shape depends on: the cache's contents, a
// node's kind and children, and a node read while it was being written (the reader saw it
// childless). An edit of a cell's text leaves it alone.
namespace detail {
inline std::atomic<std::uint64_t> cell_change_count{0};
inline std::atomic<std::uint64_t> cell_shape_change_count{0};
}  // namespace detail
inline std::uint64_t cell_changes() {
  return detail::cell_change_count.load(std::memory_order_relaxed);
}
inline std::uint64_t cell_shape_changes() {
  return detail::cell_shape_change_count.load(std::memory_order_relaxed);
}
inline void note_cell_shape_change() {
  detail::cell_shape_change_count.fetch_add(1, std::memory_order_relaxed);
}
inline void note_cell_change() {
  detail::cell_change_count.fetch_add(1, std::memory_order_relaxed);
  note_cell_shape_change();
}

// A node with a borrow state: any number of readers or one writer. A conflicting borrow is a
// programming error (a cycle of references or embeds causes one) and stops the program.
class CellSlot {
 public:
  explicit CellSlot(Cell cell) : cell_(std::move(cell)) {}
  static CellHandle make(Cell cell) { return std::make_shared<CellSlot>(std::move(cell)); }

  class ReadGuard {
   public:
    explicit ReadGuard(const CellSlot* slot) : slot_(slot) { ++slot_->state_; }
    ReadGuard(ReadGuard&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    ReadGuard& operator=(ReadGuard&&) = delete;
    ~ReadGuard() {
      if (slot_) --slot_->state_;
    }
    const Cell& operator*() const { return slot_->cell_; }
    const Cell* operator->() const { return &slot_->cell_; }

   private:
    const CellSlot* slot_;
  };
  class WriteGuard {
   public:
    // The shape is read once the node counts as written: an embed of itself meets itself busy
    // instead of recursing.
    explicit WriteGuard(CellSlot* slot) : slot_(slot) {
      slot_->state_ = -1;
      detail::cell_change_count.fetch_add(1, std::memory_order_relaxed);
      shape_ = slot_->cell_.shape();
    }
    WriteGuard(WriteGuard&& other) noexcept
        : slot_(std::exchange(other.slot_, nullptr)), shape_(std::move(other.shape_)) {}
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
    WriteGuard& operator=(WriteGuard&&) = delete;
    // A reader that met the node while it was being written saw it childless: counting the
    // end of the write too makes that reader build again.
    ~WriteGuard() {
      if (!slot_) return;
      const bool reshaped = slot_->read_while_written_ || slot_->cell_.shape() != shape_;
      slot_->state_ = 0;
      slot_->read_while_written_ = false;
      detail::cell_change_count.fetch_add(1, std::memory_order_relaxed);
      if (reshaped) note_cell_shape_change();
    }
    Cell& operator*() const { return slot_->cell_; }
    Cell* operator->() const { return &slot_->cell_; }

   private:
    CellSlot* slot_;
    Cell::Shape shape_;  // as the write found it
  };

  ReadGuard lock() const;
  WriteGuard lock_mut();
  std::optional<ReadGuard> try_lock() const;
  std::optional<WriteGuard> try_lock_mut();
  bool in_use() const { return state_ != 0; }
  bool being_modified() const { return state_ < 0; }

 private:
  Cell cell_;
  mutable int state_ = 0;  // readers, or -1 for a writer
  mutable bool read_while_written_ = false;
};

}  // namespace ulvane::backend

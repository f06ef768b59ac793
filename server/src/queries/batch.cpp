/*
 * Runs a list of cell operations in one transaction and collects a result for each. execute_batch
 * builds a StepRunner per operation and lets std::visit pick the overload for the step's type.
 * Each overload first turns its id texts into UUIDs through resolve_batch_ref, which reads the
 * results gathered so far, and then calls the matching cell query. A result is appended only after
 * its step succeeded, so position n in the list belongs to operation n, and "$n" depends on that.
 */
#include "server/src/queries/batch.hpp"

#include <charconv>

#include "server/src/db/transaction.hpp"
#include "server/src/queries/cells_delete.hpp"
#include "server/src/queries/cells_move.hpp"
#include "server/src/queries/cells_read.hpp"
#include "server/src/queries/cells_write.hpp"
#include "server/src/queries/log.hpp"

namespace ulv_server::queries {

namespace {

// Folds only A to Z; other bytes must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Lives for a single step and holds references to the connection, the results and the creator, so
// these must outlive it. A new kind of step in the variant needs an overload here, or the
// std::visit call does not compile.
class StepRunner {
 public:
  StepRunner(db::Connection& conn, const std::vector<BatchOpResult>& results, size_t step,
             const std::optional<std::string>& creator)
      : conn_(conn), results_(results), step_(step), creator_(creator) {}

  Result<BatchOpResult> operator()(const types::BatchOperation::Create& s) {
    auto parent = resolve_optional(s.parent_id, "parent_id");
    ULV_TRY(parent);
    auto previous = resolve_optional(s.previous_sibling_id, "previous_sibling_id");
    ULV_TRY(previous);
    auto created = create_markdown_cell(conn_, s.content, *parent, *previous, creator_);
    ULV_TRY(created);
    if (s.todo) {
      types::Properties properties;
      properties.task = types::TaskData{};  // status todo, no priority, no due date
      ULV_TRY(update_cell_properties(conn_, created->cell.id, std::nullopt, properties));
    }
    return result("create", created->cell.id, *parent, std::move(created->affected_ids));
  }

  Result<BatchOpResult> operator()(const types::BatchOperation::Update& s) {
    auto id = resolve(s.id, "id");
    ULV_TRY(id);
    auto cell = get_cell_record(conn_, *id);
    ULV_TRY(cell);
    if (!cell->has_value()) return fail(ErrorKind::not_found, "cell {} not found", id->to_string());
    base::Uuid target = *id;
    const auto kind = (*cell)->type.kind();
    // Editing a Ref or Embed cell writes to the cell it points at. The result then carries the
    // target's id, so a later "$N" names the target and not the reference. Only one hop is
    // followed: a target that is itself a reference is written directly. Without a ref_id the cell
    // itself is written.
    if ((kind == types::CellType::Kind::Ref || kind == types::CellType::Kind::Embed) &&
        (*cell)->ref_id) {
      target = *(*cell)->ref_id;
    }
    auto written = update_cell_content(conn_, target, s.content);
    ULV_TRY(written);
    if (!*written)
      return fail(ErrorKind::not_found, "target cell {} not found", target.to_string());
    return result("update", target, std::nullopt, {});
  }

  Result<BatchOpResult> operator()(const types::BatchOperation::Move& s) {
    auto id = resolve(s.id, "id");
    ULV_TRY(id);
    auto parent = resolve_optional(s.parent_id, "parent_id");
    ULV_TRY(parent);
    auto previous = resolve_optional(s.previous_sibling_id, "previous_sibling_id");
    ULV_TRY(previous);
    auto affected = move_cell_inner(conn_, *id, *parent, *previous);
    ULV_TRY(affected);
    return result("move", *id, *parent, std::move(*affected));
  }

  Result<BatchOpResult> operator()(const types::BatchOperation::Todo& s) {
    auto id = resolve(s.id, "id");
    ULV_TRY(id);
    auto cell = get_cell_record(conn_, *id);
    ULV_TRY(cell);
    if (!cell->has_value()) return fail(ErrorKind::not_found, "cell {} not found", id->to_string());
    // Starts from the stored properties so that those other than the task survive the update.
    types::Properties properties = (*cell)->properties;
    if (equals_ignoring_ascii_case(s.status, "clear")) {
      properties.task.reset();
    } else {
      auto status = types::task_status_from_str(s.status);
      if (!status) {
        return fail(ErrorKind::invalid,
                    "invalid status '{}'. Valid: todo, wip, done, cancelled, hidden, delay, clear",
                    s.status);
      }
      // An existing task changes only its status and keeps priority and due date; a new one starts
      // without either.
      if (properties.task) {
        properties.task->status = *status;
      } else {
        properties.task = types::TaskData{*status, std::nullopt, std::nullopt};
      }
    }
    ULV_TRY(update_cell_properties(conn_, *id, std::nullopt, properties));
    return result("todo", *id, std::nullopt, {});
  }

  // A move with neither parent nor previous sibling, reported without a parent.
  Result<BatchOpResult> operator()(const types::BatchOperation::Detach& s) {
    auto id = resolve(s.id, "id");
    ULV_TRY(id);
    auto affected = move_cell_inner(conn_, *id, std::nullopt, std::nullopt);
    ULV_TRY(affected);
    return result("detach", *id, std::nullopt, std::move(*affected));
  }

  Result<BatchOpResult> operator()(const types::BatchOperation::Delete& s) {
    auto id = resolve(s.id, "id");
    ULV_TRY(id);
    auto affected = delete_cell_recursive_inner(conn_, *id);
    ULV_TRY(affected);
    return result("delete", *id, std::nullopt, std::move(*affected));
  }

  Result<BatchOpResult> operator()(const types::BatchOperation::Restore& s) {
    auto id = resolve(s.id, "id");
    ULV_TRY(id);
    auto restored = restore_cell_recursive_inner(conn_, *id);
    ULV_TRY(restored);
    // The parent comes from the restore itself, as the request names none.
    return result("restore", *id, restored->parent_id, std::move(restored->restored_ids));
  }

 private:
  Result<base::Uuid> resolve(const std::string& text, std::string_view field) {
    // The step's index also serves as the number of completed steps: while step 2 runs, steps 0
    // and 1 are done.
    return resolve_batch_ref(text, results_, step_, field, step_);
  }

  Result<std::optional<base::Uuid>> resolve_optional(const std::optional<std::string>& text,
                                                     std::string_view field) {
    // An omitted field stays empty and is no error, whereas a present but malformed text fails the
    // step.
    if (!text) return std::optional<base::Uuid>();
    auto id = resolve(*text, field);
    ULV_TRY(id);
    return std::optional<base::Uuid>(*id);
  }

  BatchOpResult result(std::string op, base::Uuid id, std::optional<base::Uuid> parent,
                       std::vector<base::Uuid> affected) {
    return BatchOpResult{step_, std::move(op), id, parent, std::move(affected)};
  }

  db::Connection& conn_;
  const std::vector<BatchOpResult>& results_;
  size_t step_;
  const std::optional<std::string>& creator_;
};

}  // namespace

Result<base::Uuid> resolve_batch_ref(std::string_view text,
                                     const std::vector<BatchOpResult>& results, size_t completed,
                                     std::string_view field, size_t step) {
  if (!text.empty() && text.front() == '$') {
    std::string_view digits = text.substr(1);
    // std::from_chars accepts no plus sign, so a single one is taken off here; "$++1" still fails.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole rest must be a number. "$" has no digits, "$1x" stops before the end, "$-1" does
    // not parse as unsigned, and a value too large for 64 bits sets ec.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      return fail(ErrorKind::invalid, "op [{}]: invalid variable reference '{}' in {}", step, text,
                  field);
    }
    // A step can name only earlier ones: in step 2, "$0" and "$1" resolve while "$2" is refused.
    // The second test keeps the index in range when a caller passes fewer results than `completed`
    // says.
    if (n >= completed || n >= results.size()) {
      return fail(ErrorKind::invalid,
                  "op [{}]: ${} references op {} but only {} ops completed so far", step, n, n,
                  completed);
    }
    return results[n].id;
  }
  auto id = base::Uuid::parse(text);
  if (!id) return fail(ErrorKind::invalid, "op [{}]: invalid UUID '{}' in {}", step, text, field);
  return *id;
}

Result<std::vector<BatchOpResult>> execute_batch(
    db::Connection& conn, const std::vector<types::BatchOperation>& operations,
    const std::optional<std::string>& creator) {
  // Immediate mode takes SQLite's write lock at the start and not at the first write, so no other
  // writer can change the cells between a step's read and its update.
  auto tx = db::Transaction::begin(conn, db::TransactionMode::Immediate);
  ULV_TRY(tx);
  std::vector<BatchOpResult> results;
  results.reserve(operations.size());
  for (size_t i = 0; i < operations.size(); ++i) {
    auto done = std::visit(StepRunner(conn, results, i, creator), operations[i].step);
    // The remaining steps are not tried. The error keeps the kind of the failed step, so a caller
    // can still tell a missing cell from invalid input, and the message gains the step's index,
    // counted from zero.
    if (!done.ok()) {
      std::string message = fmt::format("batch operation [{}] failed: {}", i, done.error());
      tx->rollback();
      logger(kQueriesTarget)->error("❌ Batch rolled back: {}", message);
      return fail(done.error_kind(), std::move(message));
    }
    results.push_back(std::move(*done));
  }
  // An empty list of operations also gets here and returns an empty result.
  ULV_TRY(tx->commit());
  logger(kQueriesTarget)->info("✅ Batch executed: {} operations committed", results.size());
  return results;
}

}  // namespace ulv_server::queries

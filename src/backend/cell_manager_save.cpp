// Writing the cache back: a cached node becomes its record, and records go to the server in one
// save, each followed by its read mark.

#include "src/backend/cell_manager.hpp"
#include "src/backend/log.hpp"

namespace ulvane::backend {

CellRecord cell_to_record(const Cell& cell) {
  CellRecord record;
  record.id = cell.id;
  record.type = cell.cell_type();
  record.parent_id = cell.parent_id;
  record.previous_sibling_id = cell.previous_sibling_id;
  if (auto* d = std::get_if<Cell::ContentData>(&cell.data)) {
    record.content = d->content;
    record.tags = d->tags;
    record.properties = d->properties;
  } else if (auto* d = std::get_if<Cell::QueryData>(&cell.data)) {
    record.content = d->content;
    record.tags = d->tags;
    record.properties = d->properties;
  } else if (auto* d = std::get_if<Cell::RefData>(&cell.data)) {
    record.tags = d->tags;
    record.properties = d->properties;
    record.ref_id = d->target->lock()->id;
  } else if (auto* d = std::get_if<Cell::EmbedData>(&cell.data)) {
    record.ref_id = d->target->lock()->id;
  }
  return record;
}

Result<void> CellManager::save_records(const std::vector<CellRecord>& records) {
  if (records.empty()) return {};
  if (!api_client_) {
    return base::fail(base::ErrorKind::unavailable,
                      "API client not available - server may be running");
  }
  for (const auto& record : records) {
    manager_log()->debug("Saving cell record via API: {}", record.id.to_string());
  }
  auto saved = api_client_->save_cell_records(records);
  if (!saved) return std::move(saved).take_error();
  // The marks wait on no answer here: a second round trip per save would double what the UI
  // thread waits for. They follow the save, so read_at never predates the saved change.
  for (const auto& record : records) read_marker_.mark(background_pool(), mark_client_, record.id);
  return {};
}

}  // namespace ulvane::backend

/*
 * Encodes the data part of API replies as JSON, one overload per reply record. Each object
 * overload writes its members by hand in a fixed order, and nested values go through further
 * overloads or the shared id and list writers. The envelope template picks one of these by the
 * type of its data. Counts are computed here from the lists as they are written.
 */
#include "server/src/types/response.hpp"

#include "server/src/types/codec.hpp"

namespace ulv_server::types {

void encode_json(base::JsonWriter& w, const Unit&) {
  w.null();
}

void encode_json(base::JsonWriter& w, const RawJson& raw) {
  // Copied without quoting or escaping, so an object a handler already encoded stays an object;
  // passed as a string it would reach the client as quoted text.
  w.raw(raw.text);
}

void encode_json(base::JsonWriter& w, const nlohmann::ordered_json& value) {
  w.value(value);
}

void encode_json(base::JsonWriter& w, const base::Uuid& id) {
  write_uuid(w, id);
}

void encode_json(base::JsonWriter& w, const DeleteRecursiveResponse& r) {
  w.begin_object();
  // The flag marks the first member, which takes no leading comma; the keys after it bring their
  // own.
  w.key("deleted_id", true);
  write_uuid(w, r.deleted_id);
  w.key("affected_ids");
  write_uuid_list(w, r.affected_ids);
  w.key("count");
  w.number(static_cast<std::uint64_t>(r.affected_ids.size()));
  w.end_object();
}

void encode_json(base::JsonWriter& w, const ConvertCellResponse& r) {
  w.begin_object();
  w.key("original_id", true);
  write_uuid(w, r.original_id);
  w.key("new_cell_id");
  write_uuid(w, r.new_cell_id);
  w.key("affected_ids");
  write_uuid_list(w, r.affected_ids);
  w.end_object();
}

void encode_json(base::JsonWriter& w, const MoveResponse& r) {
  w.begin_object();
  w.key("moved_id", true);
  write_uuid(w, r.moved_id);
  w.key("affected_ids");
  write_uuid_list(w, r.affected_ids);
  w.end_object();
}

void encode_json(base::JsonWriter& w, const DeleteResponse& r) {
  w.begin_object();
  w.key("deleted", true);
  w.boolean(r.deleted);
  w.end_object();
}

void encode_json(base::JsonWriter& w, const AppDataResponse& r) {
  w.begin_object();
  w.key("key", true);
  w.string(r.key);
  w.key("value");
  w.value(r.value);
  w.end_object();
}

void encode_json(base::JsonWriter& w, const TreeResponse& r) {
  w.begin_object();
  w.key("root_id", true);
  write_uuid(w, r.root_id);
  w.key("cells");
  encode_json(w, r.cells);
  w.key("count");
  w.number(static_cast<std::uint64_t>(r.cells.size()));
  w.end_object();
}

// Adds up the list sizes on each call: roots holding 3 and 2 cells give 5, and no roots give 0. A
// cell listed under two roots counts twice.
std::uint64_t PageTreeResponse::total_count() const {
  std::uint64_t total = 0;
  for (const auto& root : roots) total += root.cells.size();
  return total;
}

void encode_json(base::JsonWriter& w, const PageTreeResponse& r) {
  w.begin_object();
  w.key("page_id", true);
  write_uuid(w, r.page_id);
  w.key("roots");
  w.begin_array();
  for (std::size_t i = 0; i < r.roots.size(); ++i) {
    // Array elements get no comma from their own encoder, so it is placed before each one but the
    // first.
    if (i) w.comma();
    encode_json(w, r.roots[i]);
  }
  w.end_array();
  w.key("total_count");
  w.number(r.total_count());
  w.end_object();
}

void encode_json(base::JsonWriter& w, const RecentCellsResponse& r) {
  w.begin_object();
  write_results(w, r.results, true);
  w.key("count");
  w.number(static_cast<std::uint64_t>(r.results.size()));
  w.end_object();
}

}  // namespace ulv_server::types

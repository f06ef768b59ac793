/*
 * Writes search hits, pages and folders as JSON, alone or as arrays. The public overloads for
 * lists share one array template, and pages and folders share one object template that takes the
 * differing key names as arguments. Absent values follow two conventions: a search hit leaves the
 * member out, while a page or folder keeps the key and writes null.
 */
#include "server/src/types/search.hpp"

#include "server/src/types/codec.hpp"

namespace ulv_server::types {
namespace {

// Appends straight to the writer's buffer and so adds the quotes itself; the Z suffix is requested
// here for all page and folder times.
void write_time_z(base::JsonWriter& w, const base::Timestamp& t) {
  std::string& out = w.buffer();
  out += '"';
  base::append_timestamp(out, t, base::UtcSuffix::Z);
  out += '"';
}

template <typename T>
void encode_list(base::JsonWriter& w, const std::vector<T>& items) {
  w.begin_array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    // For three items the separators come before the second and third, and an empty list gives a
    // bare pair of brackets.
    if (i) w.comma();
    encode_json(w, items[i]);
  }
  w.end_array();
}

}  // namespace

// Takes the list by value so it can be moved in. Resetting on empty keeps the field's rule that a
// present breadcrumb has at least one item.
void SearchResultItem::set_breadcrumb(std::vector<BreadcrumbItem> items) {
  if (items.empty()) {
    breadcrumb.reset();
  } else {
    breadcrumb = std::move(items);
  }
}

void encode_json(base::JsonWriter& w, const BreadcrumbItem& item) {
  w.begin_object();
  w.key("id", true);
  w.string(item.id);
  w.key("content");
  w.string(item.content);
  w.end_object();
}

void encode_json(base::JsonWriter& w, const SearchResultItem& hit) {
  w.begin_object();
  w.key("id", true);
  w.string(hit.id);
  w.key("content");
  w.string(hit.content);
  w.key("cell_type");
  w.string(hit.cell_type);
  // An empty list is treated as no breadcrumb, whichever way it got there.
  if (hit.breadcrumb && !hit.breadcrumb->empty()) {
    w.key("breadcrumb");
    encode_list(w, *hit.breadcrumb);
  }
  // Skipped entirely when unset, so a client must test for the member's presence, not for null.
  if (hit.updated_at) {
    w.key("updated_at");
    w.string(*hit.updated_at);
  }
  if (hit.task_status) {
    w.key("task_status");
    w.string(*hit.task_status);
  }
  w.end_object();
}

void write_deleted_at(base::JsonWriter& w, const std::optional<base::Timestamp>& deleted_at,
                      bool first) {
  // The key is written in both cases; null is how a client recognises a record that is not
  // deleted.
  w.key("deleted_at", first);
  if (deleted_at) {
    write_time_z(w, *deleted_at);
  } else {
    w.null();
  }
}

namespace {
// Pages and folders are written alike, each with its own keys for its name and for what holds it.
template <typename Record>
void write_sidebar_item(base::JsonWriter& w, const Record& item, std::string_view name_key,
                        const std::string& name, std::string_view place_key,
                        const std::optional<base::Uuid>& place) {
  // Expects the record to have id, previous_sibling_id and the three times under these names; only
  // the name and the place differ and are passed in.
  w.begin_object();
  w.key("id", true);
  write_uuid(w, item.id);
  w.key(name_key);
  w.string(name);
  w.key(place_key);
  write_optional_uuid(w, place);
  w.key("previous_sibling_id");
  write_optional_uuid(w, item.previous_sibling_id);
  w.key("created_at");
  write_time_z(w, item.created_at);
  w.key("updated_at");
  write_time_z(w, item.updated_at);
  write_deleted_at(w, item.deleted_at);
  w.end_object();
}
}  // namespace

void encode_json(base::JsonWriter& w, const PageRecord& p) {
  write_sidebar_item(w, p, "title", p.title, "folder_id", p.folder_id);
}

void encode_json(base::JsonWriter& w, const FolderRecord& f) {
  write_sidebar_item(w, f, "name", f.name, "parent_id", f.parent_id);
}

void encode_json(base::JsonWriter& w, const std::vector<SearchResultItem>& hits) {
  encode_list(w, hits);
}
void encode_json(base::JsonWriter& w, const std::vector<PageRecord>& pages) {
  encode_list(w, pages);
}
void encode_json(base::JsonWriter& w, const std::vector<FolderRecord>& folders) {
  encode_list(w, folders);
}

void write_results(base::JsonWriter& w, const std::vector<SearchResultItem>& hits, bool first) {
  // Writes a member, not a whole value, so the caller must already have an object open and close
  // it afterwards.
  w.key("results", first);
  encode_list(w, hits);
}

}  // namespace ulv_server::types

#include "server/src/types/search.hpp"

#include "server/src/types/codec.hpp"

namespace ulv_server::types {
namespace {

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
    if (i) w.comma();
    encode_json(w, items[i]);
  }
  w.end_array();
}

}  // namespace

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
  w.key("deleted_at", first);
  if (deleted_at) {
    write_time_z(w, *deleted_at);
  } else {
    w.null();
  }
}

void encode_json(base::JsonWriter& w, const PageRecord& p) {
  w.begin_object();
  w.key("id", true);
  write_uuid(w, p.id);
  w.key("title");
  w.string(p.title);
  w.key("folder_id");
  write_optional_uuid(w, p.folder_id);
  w.key("previous_sibling_id");
  write_optional_uuid(w, p.previous_sibling_id);
  w.key("created_at");
  write_time_z(w, p.created_at);
  w.key("updated_at");
  write_time_z(w, p.updated_at);
  write_deleted_at(w, p.deleted_at);
  w.end_object();
}

void encode_json(base::JsonWriter& w, const FolderRecord& f) {
  w.begin_object();
  w.key("id", true);
  write_uuid(w, f.id);
  w.key("name");
  w.string(f.name);
  w.key("parent_id");
  write_optional_uuid(w, f.parent_id);
  w.key("previous_sibling_id");
  write_optional_uuid(w, f.previous_sibling_id);
  w.key("created_at");
  write_time_z(w, f.created_at);
  w.key("updated_at");
  write_time_z(w, f.updated_at);
  write_deleted_at(w, f.deleted_at);
  w.end_object();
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
  w.key("results", first);
  encode_list(w, hits);
}

}  // namespace ulv_server::types

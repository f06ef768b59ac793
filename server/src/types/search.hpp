#pragma once
// Records the cell store returns and the API writes out: search hits with breadcrumbs,
// pages and folders. None of them is decoded by the server.

#include <optional>
#include <string>
#include <vector>

#include "base/json_writer.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"

namespace ulv_server::types {

struct BreadcrumbItem {
  std::string id;  // cell identifier text as the breadcrumb query gives it
  std::string content;

  friend bool operator==(const BreadcrumbItem&, const BreadcrumbItem&) = default;
};

struct SearchResultItem {
  std::string id;
  std::string content;
  std::string cell_type;  // the stored type word: markdown, text, image, ref, embed, query
  std::optional<std::vector<BreadcrumbItem>> breadcrumb;  // never present and empty
  std::optional<std::string> updated_at;
  std::optional<std::string> task_status;

  // An empty list leaves the hit without breadcrumb; any earlier breadcrumb is dropped.
  void set_breadcrumb(std::vector<BreadcrumbItem> items);

  friend bool operator==(const SearchResultItem&, const SearchResultItem&) = default;
};

struct PageRecord {
  base::Uuid id;
  std::string title;
  std::optional<base::Uuid> folder_id;
  std::optional<base::Uuid> previous_sibling_id;
  base::Timestamp created_at;
  base::Timestamp updated_at;
  std::optional<base::Timestamp> deleted_at;

  friend bool operator==(const PageRecord&, const PageRecord&) = default;
};

struct FolderRecord {
  base::Uuid id;
  std::string name;
  std::optional<base::Uuid> parent_id;
  std::optional<base::Uuid> previous_sibling_id;
  base::Timestamp created_at;
  base::Timestamp updated_at;
  std::optional<base::Timestamp> deleted_at;

  friend bool operator==(const FolderRecord&, const FolderRecord&) = default;
};

void encode_json(base::JsonWriter& w, const BreadcrumbItem& item);
void encode_json(base::JsonWriter& w, const SearchResultItem& hit);
void encode_json(base::JsonWriter& w, const PageRecord& page);
void encode_json(base::JsonWriter& w, const FolderRecord& folder);
void encode_json(base::JsonWriter& w, const std::vector<SearchResultItem>& hits);
void encode_json(base::JsonWriter& w, const std::vector<PageRecord>& pages);
void encode_json(base::JsonWriter& w, const std::vector<FolderRecord>& folders);

// The member `results` (with its leading comma unless `first`) and the array of hits.
void write_results(base::JsonWriter& w, const std::vector<SearchResultItem>& hits,
                   bool first = false);
// The member `deleted_at` (with its leading comma unless `first`): time text ending in Z, or null.
void write_deleted_at(base::JsonWriter& w, const std::optional<base::Timestamp>& deleted_at,
                      bool first = false);

}  // namespace ulv_server::types

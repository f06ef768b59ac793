#pragma once
// Pages and the folder tree they live in. Pages and folders are listed in creation order;
// deletion is soft and final for the store.

#include <optional>
#include <string>
#include <vector>

#include "server/src/db/connection.hpp"
#include "server/src/types/search.hpp"
#include "server/src/result.hpp"
#include "base/uuid.hpp"

namespace ulv_server::queries {

Result<base::Uuid> create_page(db::Connection& conn, const std::string& title,
                               const std::optional<base::Uuid>& folder_id);
Result<base::Uuid> create_folder(db::Connection& conn, const std::string& name,
                                 const std::optional<base::Uuid>& parent_id);

// Rename, move and delete of an id that matches no row succeed without effect.
Result<void> rename_page(db::Connection& conn, const base::Uuid& id, const std::string& title);
Result<void> rename_folder(db::Connection& conn, const base::Uuid& id, const std::string& name);
Result<void> move_page(db::Connection& conn, const base::Uuid& id,
                       const std::optional<base::Uuid>& folder_id);
// Refuses to put a folder under itself or one of its descendants.
Result<void> move_folder(db::Connection& conn, const base::Uuid& id,
                         const std::optional<base::Uuid>& parent_id);
Result<void> delete_page(db::Connection& conn, const base::Uuid& id);
// Soft-deletes the folder, its live descendant folders and their live pages, in one
// transaction.
Result<void> delete_folder(db::Connection& conn, const base::Uuid& id);

Result<std::vector<types::PageRecord>> get_all_pages(db::Connection& conn);
Result<std::vector<types::FolderRecord>> get_all_folders(db::Connection& conn);
Result<std::optional<std::string>> get_page_title(db::Connection& conn, const base::Uuid& id);

}  // namespace ulv_server::queries

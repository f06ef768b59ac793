#pragma once
// The desktop's direct access to the data folder's database file, which the embedded server
// serves too. Main thread only (but for the reads that say otherwise); every connection waits up to 5 s on the server's locks instead
// of failing at once.
//
// The desktop's own tables (trace, blobs) keep one long-lived connection each, which creates
// the file when it is missing. Everything else here (pages, folders, page roots, unread marks
// and the window state kept in the application data) opens a connection for one operation and
// closes it when the operation ends, and never creates the file: a missing database is an
// error, not a fresh empty one. None of these writes raises a change event.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "server/src/db/connection.hpp"
#include "server/src/types/search.hpp"

namespace kit {
class BackgroundExecutor;
}

struct sqlite3;

namespace ulvane::backend {

using FolderRecord = ulv_server::types::FolderRecord;
using PageRecord = ulv_server::types::PageRecord;

inline constexpr int kLocalBusyTimeoutMs = 5000;

// A long-lived connection for the desktop's own table: opens (creating when missing) the file
// and runs `create_table`; closes it again on failure.
base::Result<sqlite3*> open_local_connection(const std::filesystem::path& database_path,
                                             const char* create_table);

// The configured database file; none before the configuration exists.
std::optional<std::filesystem::path> configured_database_path();

// A connection for one operation on the server's tables; the file must exist.
base::Result<ulv_server::db::Connection> open_local_database(const std::filesystem::path& path);

namespace local_db {

using base::Result;
using base::Uuid;

// --- Folders and pages --------------------------------------------------------------------

struct SidebarRecords {
  std::vector<FolderRecord> folders;  // in the stored order
  std::vector<PageRecord> pages;
};
Result<SidebarRecords> read_sidebar(const std::filesystem::path& database);
// Pages with unread cells only. It walks every page's cells: a read of its own, which a caller
// may run on another thread (with a connection of its own) once read_sidebar has made
// sure of the schema.
Result<std::unordered_map<Uuid, std::int64_t>> page_unread_counts(
    const std::filesystem::path& database);

Result<Uuid> create_page(const std::filesystem::path& database, const std::string& title,
                         const std::optional<Uuid>& folder);
Result<Uuid> create_folder(const std::filesystem::path& database, const std::string& name,
                           const std::optional<Uuid>& parent);
Result<void> rename_page(const std::filesystem::path& database, const Uuid& id,
                         const std::string& title);
Result<void> rename_folder(const std::filesystem::path& database, const Uuid& id,
                           const std::string& name);
Result<void> move_page(const std::filesystem::path& database, const Uuid& id,
                       const std::optional<Uuid>& folder);
// Refuses to put a folder under itself or one of its descendants, checked against the parents
// as the file holds them when the move takes the write lock.
Result<void> move_folder(const std::filesystem::path& database, const Uuid& id,
                         const std::optional<Uuid>& parent);
Result<void> delete_page(const std::filesystem::path& database, const Uuid& id);
// The folder, its live descendant folders and their live pages, in one transaction.
Result<void> delete_folder(const std::filesystem::path& database, const Uuid& id);
// None when the page does not exist.
Result<std::optional<std::string>> page_title(const std::filesystem::path& database,
                                              const Uuid& page);

// --- Page roots and unread marks ----------------------------------------------------------

Result<std::vector<Uuid>> page_roots(const std::filesystem::path& database, const Uuid& page);
// Only the page's own roots are chained; other identifiers are skipped, and roots the list
// leaves out follow after it in their old order.
Result<void> reorder_page_roots(const std::filesystem::path& database, const Uuid& page,
                                const std::vector<Uuid>& roots);
// Like page_unread_counts, a read a caller may run on any thread, a job of `pool` too. A large
// page is walked in parts side by side by the caller and jobs on `pool`'s prompt lane, each on
// a connection of its own; ids may repeat.
Result<std::vector<Uuid>> page_unread_cells(const std::filesystem::path& database,
                                            const Uuid& page, kit::BackgroundExecutor& pool);

// --- Window state -------------------------------------------------------------------------

inline constexpr std::string_view kCurrentPageKey = "main_window_current_page";
inline constexpr std::string_view kExpandedFoldersKey = "sidebar_expanded_folders";

// The page the main window showed last; none when nothing was saved or it has another form.
Result<std::optional<Uuid>> read_current_page(const std::filesystem::path& database);
Result<void> save_current_page(const std::filesystem::path& database, const Uuid& page);
// The sidebar's expanded folders; empty when nothing was saved. Entries that are not folder
// identifiers are left out.
Result<std::unordered_set<Uuid>> read_expanded_folders(const std::filesystem::path& database);
Result<void> save_expanded_folders(const std::filesystem::path& database,
                                   const std::unordered_set<Uuid>& folders);

}  // namespace local_db

}  // namespace ulvane::backend

#pragma once
// The server's one way into the cell database: one SQLite connection behind a mutex. Every
// operation takes the mutex, runs one or two cell-store functions on the connection and
// releases it, so all database work of the server is serialised on that connection.

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/thread_pool.hpp>

#include "server/src/db/connection.hpp"
#include "server/src/queries/cells_write.hpp"
#include "server/src/types/cell.hpp"
#include "server/src/types/properties.hpp"
#include "server/src/util/result.hpp"
#include "server/src/util/uuid.hpp"

namespace ulv_server::cell_manager {

inline const std::string kCellManagerTarget = "ulv_server::cell_manager";

class WebCellManager {
 public:
  // Opens (creating when missing) the database file and prepares its schema.
  static Result<WebCellManager> open(const std::string& db_path);

  // Runs `work(db::Connection&)`, which returns a Result, under the connection mutex. The
  // mutex is released on every path. An exception thrown by the work is turned into an error,
  // any transaction it left open is rolled back, and the service goes on serving.
  template <typename F>
  auto run(F&& work) const -> std::invoke_result_t<F, db::Connection&> {
    std::lock_guard lock(shared_->mutex);
    try {
      return std::forward<F>(work)(shared_->connection);
    } catch (const std::exception& e) {
      shared_->recover();
      return fail("operation failed: {}", e.what());
    } catch (...) {
      shared_->recover();
      return fail("operation failed: unknown exception");
    }
  }

  // Where callers that must not block (the HTTP server's I/O threads) post database work.
  boost::asio::thread_pool::executor_type executor() const {
    return shared_->pool.get_executor();
  }

  // ---- Reading and writing cells ----
  // Each runs the cell-store function of the same name (get_cell: get_cell_record, get_tree:
  // get_cell_tree, create_cell: create_markdown_cell) and returns its result unchanged.

  Result<std::optional<types::CellRecord>> get_cell(const util::Uuid& id) const;
  Result<std::vector<types::CellRecord>> get_tree(const util::Uuid& id) const;
  Result<std::vector<util::Uuid>> find_children(const util::Uuid& parent_id) const;
  Result<std::vector<types::CellRecord>> get_root_cells() const;
  Result<bool> is_embed_node(const util::Uuid& id) const;
  Result<queries::CreatedCell> create_cell(const std::string& content,
                                           const std::optional<util::Uuid>& parent_id,
                                           const std::optional<util::Uuid>& previous_sibling_id,
                                           const std::optional<std::string>& creator) const;
  Result<std::size_t> save_cell_records(const std::vector<types::CellRecord>& records) const;
  // The record after the change; none (without a read) when no live cell was changed.
  Result<std::optional<types::CellRecord>> update_cell(const util::Uuid& id,
                                                       const std::string& content) const;
  Result<std::optional<types::CellRecord>> update_cell_properties(
      const util::Uuid& id, const std::optional<std::vector<std::string>>& tags,
      const std::optional<types::Properties>& properties) const;
  Result<bool> mark_cell_read(const util::Uuid& id) const;

  // ---- Further operations ----
  // Declared here, defined beside them in their own source; each follows the same frame
  // through run().

 private:
  struct Shared {
    explicit Shared(db::Connection conn) : connection(std::move(conn)) {}
    void recover();

    std::mutex mutex;
    db::Connection connection;
    boost::asio::thread_pool pool{1};
  };

  explicit WebCellManager(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  // Copies share the one connection and its mutex.
  std::shared_ptr<Shared> shared_;
};

}  // namespace ulv_server::cell_manager

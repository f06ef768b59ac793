#pragma once
// A real server in-process on a fresh database (one per test program), a cell manager talking
// to it, and a second client that changes cells behind the manager's back.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "server/src/http/server.hpp"
#include "src/api/client.hpp"
#include "src/backend/cell_manager.hpp"
#include "tests/support/cell_records.hpp"
#include "tests/support/test_server.hpp"

namespace ulvane::backend::testing {

inline const ulvane::testing::TestServer& backend_server() {
  static const auto server = ulvane::testing::start_test_server("ulvane-backend");
  return server;
}
inline std::string backend_server_url() { return backend_server().url; }
// The server's database file, for changes no API call can make.
inline const std::string& backend_db_path() { return backend_server().db_path; }

// Runs one statement on the server's database file directly, as an older or foreign client
// might have written it.
inline void write_database(const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(backend_db_path().c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// A client whose every request fails at once: nothing listens on port 1.
inline api::ApiClient dead_client() {
  return *api::ApiClient::create("http://127.0.0.1:1");
}

class BackendTest : public ::testing::Test {
 protected:
  BackendTest() { manager.set_api_client(other); }

  api::ApiClient other = *api::ApiClient::create(backend_server_url());
  CellManager manager;

  // Saves a Markdown cell through the second client and returns its id.
  Uuid put(std::string content, std::optional<Uuid> parent = std::nullopt,
           std::optional<Uuid> previous = std::nullopt) {
    const CellRecord cell = ulvane::testing::markdown_record(std::move(content), parent, previous);
    put_record(cell);
    return cell.id;
  }
  void put_record(const CellRecord& record) {
    auto saved = other.save_cell_records({record});
    if (!saved) ADD_FAILURE() << saved.error();
  }
  // A parent with `n` children in order; returns {parent, children...}.
  std::vector<Uuid> family(std::size_t n) {
    std::vector<Uuid> ids{put("parent")};
    std::optional<Uuid> previous;
    for (std::size_t i = 0; i < n; ++i) {
      ids.push_back(put("child " + std::to_string(i), ids[0], previous));
      previous = ids.back();
    }
    return ids;
  }
  CellRecord server_record(const Uuid& id) {
    auto record = other.get_cell(id);
    if (!record || !*record) throw std::runtime_error("no record for " + id.to_string());
    return **record;
  }
  bool on_server(const Uuid& id) {
    auto record = other.get_cell(id);
    return record.ok() && record->has_value();
  }

  // The parent's children read back from the records' sibling links: starts at the one without
  // a previous sibling and follows the links. Fails the test unless every child is reached once.
  std::vector<Uuid> server_chain(const Uuid& parent) {
    auto tree = other.get_tree(parent);
    // A read that timed out on a busy machine is asked again.
    for (int attempt = 0; attempt < 3 && !tree && tree.error_kind() == base::ErrorKind::other;
         ++attempt) {
      tree = other.get_tree(parent);
    }
    if (!tree) {
      ADD_FAILURE() << tree.error();
      return {};
    }
    std::map<std::optional<Uuid>, std::vector<Uuid>> after;
    std::size_t count = 0;
    for (const auto& record : *tree) {
      if (record.parent_id != parent) continue;
      after[record.previous_sibling_id].push_back(record.id);
      ++count;
    }
    std::vector<Uuid> chain;
    std::optional<Uuid> previous;
    while (after.count(previous)) {
      const auto& next = after[previous];
      EXPECT_EQ(next.size(), 1u) << "two children after the same sibling under "
                                 << parent.to_string();
      if (std::find(chain.begin(), chain.end(), next[0]) != chain.end()) break;
      chain.push_back(next[0]);
      previous = next[0];
    }
    EXPECT_EQ(chain.size(), count)
        << "children not reachable from the first under " << parent.to_string();
    return chain;
  }

  std::vector<Uuid> cached_children(const Uuid& id) {
    auto node = manager.cached(id);
    return node ? (*node)->lock()->get_children() : std::vector<Uuid>{};
  }
};

}  // namespace ulvane::backend::testing

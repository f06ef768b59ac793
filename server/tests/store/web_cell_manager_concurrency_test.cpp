// Sixteen threads drive the cell service with mixed writes; afterwards the file is intact and
// every parent's children form one chain.

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "server/src/cell_manager/web_cell_manager.hpp"
#include "server/src/queries/cells_convert.hpp"
#include "server/src/queries/cells_delete.hpp"
#include "server/src/queries/cells_move.hpp"
#include "server/src/queries/cells_read.hpp"
#include "server/tests/store/store_fixture.hpp"

namespace ulv_server::cell_manager {
namespace {

using base::Uuid;

// Ids are added but not taken out, so workers keep drawing cells that have been deleted meanwhile.
// That is what gives restore, repeated deletes and edits of deleted cells their targets.
class IdPool {
 public:
  void add(const Uuid& id) {
    std::lock_guard lock(mutex_);
    ids_.push_back(id);
  }
  // The generator belongs to the calling thread, so the lock is needed for the vector alone. The
  // id is returned by value, since a reference could dangle once another thread's `add`
  // reallocates.
  std::optional<Uuid> pick(std::mt19937& rng) {
    std::lock_guard lock(mutex_);
    // With an empty vector, `size() - 1` would wrap round to the largest size_t and the index
    // would be out of range.
    if (ids_.empty()) return std::nullopt;
    return ids_[std::uniform_int_distribution<std::size_t>(0, ids_.size() - 1)(rng)];
  }

 private:
  std::mutex mutex_;
  std::vector<Uuid> ids_;
};

// Checks that the live children of every parent form a single chain covering all of them.
void expect_clean_chains(db::Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT id, parent_id, previous_sibling_id FROM cells WHERE deleted_at IS NULL AND "
      "parent_id IS NOT NULL");
  ASSERT_TRUE(stmt.ok());
  std::map<std::string, std::map<std::string, std::string>> by_parent;  // parent -> prev -> id
  // Counted apart from the map, because a second child with the same predecessor is not stored
  // there. The count still includes it, so the walk comes out short as well.
  std::map<std::string, std::size_t> counts;
  while (*stmt->step()) {
    auto id = *stmt->text(0);
    auto parent = *stmt->text(1);
    // A first child has NULL here. It is stored under the empty key, which is where the walk below
    // begins.
    auto previous = stmt->optional_text(2)->value_or("");
    counts[parent]++;
    bool unique = by_parent[parent].emplace(previous, id).second;
    EXPECT_TRUE(unique) << "two children of " << parent << " name '" << previous << "'";
  }
  // Follows the links from the first child and compares the steps with the count. Children a, b, c
  // with predecessors none, a, b give 3 of 3. If b were deleted while c still named it, the walk
  // would stop after 1 of 2. Children that name only each other are not reached at all.
  for (const auto& [parent, next_of] : by_parent) {
    std::size_t walked = 0;
    std::string key;
    for (auto it = next_of.find(key); it != next_of.end(); it = next_of.find(key)) {
      ++walked;
      key = it->second;
      // Bounds the walk: one step beyond the count is enough to fail the check, so damaged links
      // cannot keep the test running.
      if (walked > counts[parent]) break;
    }
    EXPECT_EQ(walked, counts[parent]) << "chain under " << parent << " is broken";
  }
}

TEST(WebCellManagerConcurrency, MixedWritesFromSixteenThreadsKeepTheStoreSound) {
  testing::TempDir dir;
  auto opened = WebCellManager::open(dir.file("cells.sqlite"));
  ASSERT_TRUE(opened.ok()) << opened.error();
  const WebCellManager service = *opened;
  // Keep the operations' own log lines out of the test output.
  auto queries_log = queries::logger(queries::kQueriesTarget);
  auto old_level = queries_log->level();
  // The level belongs to a logger that outlives this test, so the old one is put back after the
  // threads have joined.
  queries_log->set_level(spdlog::level::warn);

  IdPool pool;
  // The pool starts filled and does not shrink. The workers rely on this when they dereference `a`
  // and `b` without checking them.
  for (int i = 0; i < 8; ++i) {
    auto root = service.create_cell("root", std::nullopt, std::nullopt, "t");
    ASSERT_TRUE(root.ok());
    pool.add(root->cell.id);
  }

  std::atomic<bool> stop{false};
  std::atomic<int> succeeded{0}, refused{0};
  auto worker = [&](unsigned seed) {
    // Each thread has its own generator with a fixed seed, from 1000 to 1015. The drawn numbers
    // repeat from run to run, but the interleaving of the threads does not.
    std::mt19937 rng(seed);
    while (!stop.load()) {
      // The two ids may be equal, deleted or one beneath the other. An error is an acceptable
      // outcome here and is only counted; the chains are judged at the end.
      auto a = pool.pick(rng);
      auto b = pool.pick(rng);
      bool ok = false;
      // Both bounds are included, so there are twelve outcomes. Appending takes 0 and 1, and the
      // read-only-looking default takes 11.
      switch (std::uniform_int_distribution<int>(0, 11)(rng)) {
        case 0:
        case 1: {  // append under a parent
          auto created = service.create_cell("c", a, std::nullopt, "t");
          if ((ok = created.ok())) pool.add(created->cell.id);
          break;
        }
        case 2: {  // insert after a child chosen under the same lock
          auto created = service.run([&](db::Connection& c) -> Result<queries::CreatedCell> {
            auto kids = queries::find_children(c, *a);
            ULV_TRY(kids);
            std::optional<Uuid> after;
            if (!kids->empty()) after = (*kids)[rng() % kids->size()];
            return queries::create_markdown_cell(c, "c", a, after, std::nullopt);
          });
          if ((ok = created.ok())) pool.add(created->cell.id);
          break;
        }
        case 3: {  // move to a random place (inconsistent places and cycles are refused)
          ok = service
                   .run([&](db::Connection& c) -> Result<std::vector<Uuid>> {
                     auto kids = queries::find_children(c, *b);
                     ULV_TRY(kids);
                     std::optional<Uuid> after;
                     // The draw happens only when there are children, and half of those times
                     // `after` stays empty. The chosen sibling may be `a` itself if it already
                     // lives under `b`.
                     if (!kids->empty() && rng() % 2) after = (*kids)[rng() % kids->size()];
                     return queries::move_cell(c, *a, b, after);
                   })
                   .ok();
          break;
        }
        case 4:
          ok = service.run([&](db::Connection& c) { return queries::delete_cell_recursive(c, *a); })
                   .ok();
          break;
        case 5:
          ok = service
                   .run([&](db::Connection& c) {
                     return queries::delete_cell_and_update_siblings(c, *a);
                   })
                   .ok();
          break;
        case 6:
          ok =
              service.run([&](db::Connection& c) { return queries::restore_cell_recursive(c, *a); })
                  .ok();
          break;
        case 7: {
          auto converted = service.run([&](db::Connection& c) {
            return rng() % 2 ? queries::convert_to_embed(c, *a)
                             : queries::convert_to_reference(c, *a);
          });
          // The converted cell joins the pool, so later steps can edit, move, delete or convert it
          // again.
          if ((ok = converted.ok())) pool.add(converted->new_cell_id);
          break;
        }
        case 8:
          // A deleted target still counts as succeeded, because the update then answers ok with an
          // empty optional.
          ok = service.update_cell(*a, "edited").ok();
          break;
        case 9: {
          types::Properties props;
          props.depends_on = std::vector<Uuid>{*b};
          ok = service.update_cell_properties(*a, std::vector<std::string>{"x"}, props).ok();
          break;
        }
        case 10: {  // the editor's save of a record it has just read
          ok = service
                   .run([&](db::Connection& c) -> Result<std::size_t> {
                     // Reading and saving share one `run`, so no other thread's write can fall
                     // between them and be overwritten by the older record.
                     auto cell = queries::get_cell_record(c, *a);
                     ULV_TRY(cell);
                     if (!*cell) return std::size_t{0};
                     (*cell)->content += "!";
                     return queries::save_cell_records(c, {**cell});
                   })
                   .ok();
          break;
        }
        default:
          ok = service.mark_cell_read(*a).ok() && service.get_tree(*a).ok();
          break;
      }
      (ok ? succeeded : refused)++;
    }
  };

  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 16; ++i) threads.emplace_back(worker, 1000 + i);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // Has to precede the joins, since the workers loop until they see it.
  stop = true;
  for (auto& t : threads) t.join();
  queries_log->set_level(old_level);

  // Guards against an empty success: if nearly every write were refused, the chains would be clean
  // without having been tested.
  EXPECT_GT(succeeded.load(), 100);
  auto check = service.run([&](db::Connection& c) -> Result<std::string> {
    EXPECT_FALSE(c.in_transaction());
    auto stmt = c.prepare("PRAGMA integrity_check");
    ULV_TRY(stmt);
    ULV_TRY(stmt->step());
    // An intact database yields the single row "ok", so reading the first row is enough; otherwise
    // that row holds a problem and becomes the failure message.
    auto verdict = stmt->text(0);
    expect_clean_chains(c);
    return verdict;
  });
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_EQ(*check, "ok");
  RecordProperty("operations", succeeded.load() + refused.load());
}

}  // namespace
}  // namespace ulv_server::cell_manager

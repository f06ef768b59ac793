// Random operations through the cache while a second client changes the same tree through the
// API. The second client's changes reach the cache the way the server-event task brings them:
// the cells each event names are refetched. Afterwards every cached cell equals the server's
// record and every sibling chain on the server is whole.

#include <cstdlib>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/api/event_subscriber.hpp"
#include "src/backend/query_content.hpp"
#include "tests/backend/server_fixture.hpp"

namespace ulvane::backend {
namespace {

using testing::BackendTest;

class ConsistencyTest : public BackendTest {
 protected:
  api::EventReceiver events = api::start_event_subscriber_with_url(testing::backend_server_url());
  std::vector<Uuid> named;  // cells named by events not yet refetched

  // Collects events until the one of the app-data key; events come in order, so everything
  // the server sent before has arrived too.
  bool wait_for(const std::string& key, std::chrono::seconds patience = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
      auto event = events.recv_for(std::chrono::milliseconds(500));
      if (!event) continue;
      if (auto* cell = std::get_if<api::CellEvent>(&*event)) {
        named.push_back(cell->cell_id);
        if (cell->parent_id) named.push_back(*cell->parent_id);
        named.insert(named.end(), cell->affected_ids.begin(), cell->affected_ids.end());
      } else if (auto* data = std::get_if<api::AppDataEvent>(&*event)) {
        if (data->key == key) return true;
      }
    }
    return false;
  }

  bool sync() {
    std::string key = "sync-" + Uuid::generate_v4().to_string();
    if (!other.save_app_data(key, api::Json(1)).ok()) return false;
    if (!wait_for(key)) return false;
    (void)other.delete_app_data(key);
    refetch_named();
    return true;
  }

  // The subscriber connects on its own thread, and the server keeps no events for a stream that
  // is not there yet: writes are repeated until the stream shows one of them.
  bool connect() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string key = "connect-" + Uuid::generate_v4().to_string();
      if (!other.save_app_data(key, api::Json(1)).ok()) return false;
      bool seen = wait_for(key, std::chrono::seconds(1));
      (void)other.delete_app_data(key);
      if (seen) return sync();
    }
    return false;
  }

  void refetch_named() {
    UuidSet done;
    for (const auto& id : named) {
      if (done.insert(id).second) manager.refetch_cell(id);
    }
    named.clear();
  }
};

// Seeds of earlier failures, and one new seed per run, printed when it fails.
constexpr unsigned kFixedSeeds[] = {1, 17, 4242, 1130533425};
std::vector<unsigned> seeds() {
  std::vector<unsigned> all(std::begin(kFixedSeeds), std::end(kFixedSeeds));
  all.push_back(std::random_device{}());
  return all;
}

class RandomOperations : public ConsistencyTest, public ::testing::WithParamInterface<unsigned> {};

// 10,000 operations in all, shared by the seeds; ULV_CONSISTENCY_OPS sets another total.
TEST_P(RandomOperations, CacheAndServerAgree) {
  const int total =
      std::getenv("ULV_CONSISTENCY_OPS") ? std::atoi(std::getenv("ULV_CONSISTENCY_OPS")) : 10000;
  const int operations = total / static_cast<int>(std::size(kFixedSeeds) + 1);
  const unsigned seed = GetParam();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  auto pick = [&](const std::vector<Uuid>& ids) { return ids[rng() % ids.size()]; };
  ASSERT_TRUE(connect());

  std::vector<Uuid> pool = family(6);
  const Uuid root = pool[0];
  for (int i = 0; i < 3; ++i) {
    Uuid first = put("nested", pool[1 + i]);
    pool.push_back(first);
    pool.push_back(put("nested", pool[1 + i], first));
  }

  std::vector<Uuid> deleted;
  for (int op = 0; op < operations; ++op) {
    Uuid id = pick(pool);
    Uuid at = pick(pool);
    unsigned kind = rng() % 15;
    switch (kind) {
      case 0:
      case 1: {
        auto children = cached_children(at);
        std::optional<Uuid> previous;
        if (!children.empty() && rng() % 3) previous = pick(children);
        auto created =
            manager.create_cell(NewCellKind::markdown("new " + std::to_string(op)), at, previous);
        if (created) pool.push_back((*created)->lock()->id);
        break;
      }
      case 2:
      case 3: {
        using K = MovePosition::Kind;
        static const K kinds[] = {K::Before, K::After, K::FirstChild, K::LastChild};
        (void)manager.move_cell_to_position(id, MovePosition{kinds[rng() % 4], at});
        break;
      }
      case 4:
        (void)manager.move_cell_up(id);
        break;
      case 5:
        (void)manager.move_cell_down(id);
        break;
      case 6:
        if (rng() % 4 == 0) (void)manager.detach_cell(id);
        break;
      case 7:
        if (rng() % 4 == 0 &&
            (rng() % 2 ? manager.delete_cell(id) : manager.delete_cell_recursive(id)).ok()) {
          deleted.push_back(id);
        }
        break;
      case 14:
        if (!deleted.empty() && rng() % 2 == 0) {
          auto at_place = deleted.begin() + rng() % deleted.size();
          (void)manager.restore_cell(*at_place);  // refused when restored with an ancestor
          deleted.erase(at_place);
        }
        break;
      case 8:
        if (rng() % 4 == 0) {
          auto made = rng() % 2 ? manager.convert_to_embed(id) : manager.convert_to_reference(id);
          if (made) pool.push_back(*made);
        }
        break;
      case 9:
        if (rng() % 8 == 0) (void)manager.convert_to_query_cell(id, "SELECT id FROM cells WHERE 0");
        break;
      case 10:
        (void)manager.update_cell_content(id, "edit " + std::to_string(op));
        break;
      case 11:
        (void)manager.toggle_mark(id);
        break;
      case 12:
        (void)manager.update_cell_tags(id, {"t" + std::to_string(op % 5)});
        break;
      case 13: {
        // The second client: a move or an edit through the API, then its events.
        if (rng() % 2) {
          auto children = other.find_children(at);
          std::optional<Uuid> previous;
          if (children.ok() && !children->empty()) previous = pick(*children);
          if (previous == id || at == id) break;
          if (!other.move_cell(id, at, previous).ok()) break;
        } else {
          auto record = other.get_cell(id);
          if (!record.ok() || !*record) break;
          // Only content cells have text of their own.
          if ((*record)->type.kind != CellType::Kind::Content) break;
          CellRecord changed = **record;
          changed.content = "second client " + std::to_string(op);
          if (!other.save_cell_records({changed}).ok()) break;
        }
        // An older event naming the same cell may still be queued: the marker written after
        // the change is what proves that the change's own event has arrived.
        ASSERT_TRUE(sync()) << "no event for the second client's change";
        break;
      }
    }
    // ULV_CONSISTENCY_CHECK_EACH=1 finds the first operation that breaks a chain on the server.
    if (std::getenv("ULV_CONSISTENCY_CHECK_EACH")) {
      for (const auto& cell : pool) {
        if (on_server(cell)) server_chain(cell);
      }
      manager.for_each_cached([&](const Uuid& cached_id, const CellHandle& node) {
        auto record = other.get_cell(cached_id);
        if (!record.ok() || !*record) return;
        auto cell = node->lock();
        EXPECT_EQ(cell->parent_id, (*record)->parent_id) << cached_id.to_string();
        EXPECT_EQ(cell->previous_sibling_id, (*record)->previous_sibling_id)
            << cached_id.to_string();
      });
      ASSERT_FALSE(HasFailure()) << "after operation " << op << " of kind " << kind << " on "
                                 << id.to_string() << " at " << at.to_string();
    }
  }
  ASSERT_TRUE(sync());

  std::size_t compared = 0;
  manager.for_each_cached([&](const Uuid& id, const CellHandle& node) {
    auto server = other.get_cell(id);
    ASSERT_TRUE(server.ok() && server->has_value()) << id.to_string() << " cached but gone";
    CellRecord cached = cell_to_record(*node->lock());
    const CellRecord& actual = **server;
    EXPECT_EQ(cached.type, actual.type) << id.to_string();
    EXPECT_EQ(cached.content, actual.content) << id.to_string();
    EXPECT_EQ(cached.tags, actual.tags) << id.to_string();
    EXPECT_EQ(cached.properties, actual.properties) << id.to_string();
    EXPECT_EQ(cached.ref_id, actual.ref_id) << id.to_string();
    EXPECT_EQ(cached.parent_id, actual.parent_id) << id.to_string();
    EXPECT_EQ(cached.previous_sibling_id, actual.previous_sibling_id) << id.to_string();
    auto cell = node->lock();
    if (cell->is_content() || cell->is_ref()) {
      EXPECT_EQ(cell->get_children(), other.find_children(id).value()) << id.to_string();
    }
    ++compared;
  });
  EXPECT_GT(compared, 0u);
  for (const auto& id : pool) {
    if (on_server(id)) server_chain(id);
  }
  server_chain(root);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomOperations, ::testing::ValuesIn(seeds()));

}  // namespace
}  // namespace ulvane::backend

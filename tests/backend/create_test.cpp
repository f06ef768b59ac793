// Creating cells through the cell manager: the records saved, the cached links, and embeds.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/backend/server_fixture.hpp"

namespace ulvane::backend {
namespace {

using testing::BackendTest;
using ::testing::ElementsAre;

using CreateTest = BackendTest;

// server_record reads through the fixture's second client, so the content check sees what the
// server stored and not the manager's own memory.
TEST_F(CreateTest, RootCellIsSavedAndCached) {
  auto created = manager.create_cell(NewCellKind::markdown("hello"), std::nullopt, std::nullopt);
  ASSERT_TRUE(created.ok()) << created.error();
  Uuid id = (*created)->lock()->id;
  EXPECT_EQ(server_record(id).content, "hello");
  // Pointer equality, not equal contents: the cache must hold the very node that create_cell
  // returned, or later edits would split between two copies.
  EXPECT_EQ(manager.cached(id)->get(), created->get());
}

// The third argument of create_cell names the previous sibling, and nullopt puts the cell first.
// From a, b the chain grows to f, a, b, then f, a, m, b, then f, a, m, b, l.
TEST_F(CreateTest, EveryPlaceKeepsTheServerChainWhole) {
  auto ids = family(2);  // parent, a, b
  // The parent has to be loaded first: cached_children gives an empty list for a cell that is not
  // in the cache.
  ASSERT_TRUE(manager.get_cell(ids[0]));

  auto first = manager.create_cell(NewCellKind::markdown("first"), ids[0], std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error();
  Uuid f = (*first)->lock()->id;
  EXPECT_EQ((*first)->lock()->next_sibling_id, ids[1]);
  // The old first child must point back at the new cell, otherwise two children would have no
  // previous sibling and the chain would have two starts.
  EXPECT_EQ((*manager.get_cell(ids[1]))->lock()->previous_sibling_id, f);

  auto middle = manager.create_cell(NewCellKind::markdown("middle"), ids[0], ids[1]);
  ASSERT_TRUE(middle.ok());
  Uuid m = (*middle)->lock()->id;
  EXPECT_EQ((*manager.get_cell(ids[1]))->lock()->next_sibling_id, m);

  auto last = manager.create_cell(NewCellKind::markdown("last"), ids[0], ids[2]);
  ASSERT_TRUE(last.ok());
  Uuid l = (*last)->lock()->id;
  EXPECT_EQ((*last)->lock()->next_sibling_id, std::nullopt);

  EXPECT_THAT(cached_children(ids[0]), ElementsAre(f, ids[1], m, ids[2], l));
  // The cached order and the stored links are checked apart, since either can be right without the
  // other. server_chain follows previous_sibling_id from the child that has none and fails on a
  // fork or an unreached child.
  EXPECT_THAT(server_chain(ids[0]), ElementsAre(f, ids[1], m, ids[2], l));
}

// The stranger is a root cell, so it is no child of the parent although it exists and is cached.
TEST_F(CreateTest, PreviousSiblingOutsideTheParentGoesToTheEnd) {
  auto ids = family(1);
  Uuid stranger = put("elsewhere");
  ASSERT_TRUE(manager.get_cell(ids[0]));
  ASSERT_TRUE(manager.get_cell(stranger));
  auto created = manager.create_cell(NewCellKind::markdown("x"), ids[0], stranger);
  ASSERT_TRUE(created.ok());
  const Uuid id = (*created)->lock()->id;
  EXPECT_EQ(cached_children(ids[0]).back(), id);
  // Linked after the last child, not after the stranger: the server's chain stays whole.
  EXPECT_THAT(server_chain(ids[0]), ElementsAre(ids[1], id));
  EXPECT_EQ((*manager.get_cell(ids[1]))->lock()->next_sibling_id, id);
  EXPECT_FALSE((*manager.cached(stranger))->lock()->next_sibling_id);
}

TEST_F(CreateTest, FailedSaveLeavesTheCachedNeighboursAsTheyWere) {
  auto ids = family(2);  // parent, a, b
  ASSERT_TRUE(manager.get_cell(ids[0]));
  // Both handles are taken while the server still answers, so the checks after the failure look at
  // the nodes cached before it.
  auto a = manager.get_cell(ids[1]);
  auto b = manager.get_cell(ids[2]);
  ASSERT_TRUE(a && b);

  manager.set_api_client(testing::dead_client());
  auto created = manager.create_cell(NewCellKind::markdown("lost"), ids[0], ids[1]);
  ASSERT_FALSE(created.ok());
  // The working client has to be back before the update below, which must reach the server.
  manager.set_api_client(other);

  EXPECT_EQ((*a)->lock()->next_sibling_id, ids[2]);
  EXPECT_EQ((*b)->lock()->previous_sibling_id, ids[1]);
  EXPECT_THAT(cached_children(ids[0]), ElementsAre(ids[1], ids[2]));
  // A whole-record save of the neighbour must not link it to the cell that was never saved.
  ASSERT_TRUE(manager.update_cell_content(ids[2], "edited").ok());
  EXPECT_THAT(server_chain(ids[0]), ElementsAre(ids[1], ids[2]));
}

// A query shows its results as children and an embed its target's; a cell created under
// either joins the parent's own chain on the server.
TEST_F(CreateTest, UnderAQueryOrAnEmbedJoinsTheServersChain) {
  // The query matches no rows, so the parent shows no children while two records still name it as
  // parent. Taking the new cell's neighbours from the shown list would leave both it and ids[1]
  // without a previous sibling.
  auto ids = family(2);
  ASSERT_TRUE(manager.convert_to_query_cell(ids[0], "SELECT id FROM cells WHERE 0").ok());
  auto first = manager.create_cell(NewCellKind::markdown("first"), ids[0], std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_THAT(server_chain(ids[0]), ElementsAre((*first)->lock()->id, ids[1], ids[2]));

  Uuid target = put("target");
  auto embed = manager.create_embed_cell(target, std::nullopt, std::nullopt);
  ASSERT_TRUE(embed.ok());
  Uuid embed_id = (*embed)->lock()->id;
  auto a = manager.create_cell(NewCellKind::markdown("a"), embed_id, std::nullopt);
  // Each cell is created without a previous sibling and so goes to the front, which makes the
  // later one, b, come before a.
  auto b = manager.create_cell(NewCellKind::markdown("b"), embed_id, std::nullopt);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_THAT(server_chain(embed_id), ElementsAre((*b)->lock()->id, (*a)->lock()->id));
}

TEST_F(CreateTest, MissingParentOrTargetFails) {
  // A freshly generated id that is never saved, so neither the cache nor the server can know it.
  Uuid missing = Uuid::generate_v4();
  EXPECT_EQ(manager.create_cell(NewCellKind::markdown("x"), missing, std::nullopt).error(),
            "父节点 " + missing.to_string() + " 不存在");
  EXPECT_EQ(manager.create_cell(NewCellKind::ref(missing), std::nullopt, std::nullopt).error(),
            "目标节点 " + missing.to_string() + " 不存在");
}

TEST_F(CreateTest, EmbedsFollowChainsAndRefuseCycles) {
  auto ids = family(1);  // c, child
  Uuid grandchild = put("grandchild", ids[1]);
  auto first = manager.create_embed_cell(ids[0], std::nullopt, std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error();
  Uuid embed = (*first)->lock()->id;
  // Embedding an embed resolves to the cell at the end of the chain: the second embed refers to
  // ids[0], both in the cached node and in the stored ref_id, and not to the first embed.
  auto second = manager.create_embed_cell(embed, std::nullopt, std::nullopt);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ((*second)->lock()->target()->lock()->id, ids[0]);
  EXPECT_EQ(server_record((*second)->lock()->id).ref_id, ids[0]);

  EXPECT_EQ(manager.create_embed_cell(ids[0], ids[0], std::nullopt).error(),
            "Cannot create embed cell: cannot embed cell " + ids[0].to_string() + " under itself");
  // The target holds ids[1], which holds the grandchild, so an embed of the target placed there
  // would contain itself. The message names ids[1], the target's child on the way to the parent,
  // rather than the target that was passed in.
  EXPECT_EQ(manager.create_embed_cell(ids[0], grandchild, std::nullopt).error(),
            "Cannot create embed cell: would create a cycle (target " + ids[1].to_string() +
                " eventually contains parent " + grandchild.to_string() + ")");
}

TEST_F(CreateTest, PageRoots) {
  // The page is made with a plain HTTP request, and its id is the string under "data" in the
  // reply.
  auto page = [&] {
    auto http = *api::HttpClient::create({});
    api::HttpRequest request;
    request.method = "POST";
    request.url = testing::backend_server_url() + "/api/v1/pages";
    request.json_body = R"({"title":"p"})";
    auto response = http->send(request);
    return *Uuid::parse(api::Json::parse(response->body)["data"].get<std::string>());
  }();
  Uuid root = put("root");
  ASSERT_TRUE(manager.add_page_root(page, root).ok());
  // The fallback is the opposite of the expected value, so a failed call cannot pass as an answer.
  // The first removal reports true and the repeated one succeeds with false, as nothing is left to
  // remove.
  EXPECT_EQ(manager.remove_page_root(page, root).value_or(false), true);
  EXPECT_EQ(manager.remove_page_root(page, root).value_or(true), false);
  CellManager without_client;
  EXPECT_EQ(without_client.add_page_root(page, root).error(), "API client not available");
}

}  // namespace
}  // namespace ulvane::backend

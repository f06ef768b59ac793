// Reading one cell and what hangs below it: the cell, its tree, its children, its statistics
// and whether it is an embed.

#include <algorithm>
#include <array>

#include "server/src/http/handler_support.hpp"
#include "server/src/http/handlers_internal.hpp"
#include "server/src/http/text_render.hpp"
#include "server/src/http/tree_stream.hpp"

namespace ulv_server::http {

namespace asio = boost::asio;

namespace {

std::string not_found_text(const base::Uuid& id) {
  return fmt::format("Cell {} not found", id.to_string());
}

}  // namespace

// The format is decoded before the read because it shapes every later answer: with Text, the
// failure and the 404 are plain text too, otherwise they use the JSON envelope.
asio::awaitable<Reply> get_cell(RequestContext& ctx) {
  auto id = path_uuid(ctx, 0);
  ULV_TAKE(query, format_query(ctx));
  bool as_text = query.format == types::OutputFormat::Text;
  auto read_cell = [id](auto& cells) { return cells.get_cell(id); };
  auto result = co_await read_store(ctx, read_cell);
  if (!result) {
    if (as_text) co_return text_failure("Get cell", result);
    co_return store_failure("Get cell", "Failed to get cell", result);
  }
  if (!result.value()) {
    if (as_text) co_return text_reply(Status::not_found, not_found_text(id));
    co_return error_envelope(Status::not_found, not_found_text(id));
  }
  // The text form holds the cell's content alone; the other fields appear only in JSON.
  if (as_text) co_return text_reply(Status::ok, markdown_to_text(result.value()->content));
  co_return success(std::move(*result.value()));
}

asio::awaitable<Reply> get_tree(RequestContext& ctx) {
  auto id = path_uuid(ctx, 0);
  ULV_TAKE(query, format_query(ctx));
  co_return co_await tree_reply(ctx, id, query.format == types::OutputFormat::Text);
}

// Returns the ids of the children, not their records. The handler does not test whether the cell
// itself exists: an empty list answers 200 with a count of 0.
asio::awaitable<Reply> get_children(RequestContext& ctx) {
  auto id = path_uuid(ctx, 0);
  auto read_children = [id](auto& cells) { return cells.find_children(id); };
  auto result = co_await read_store(ctx, read_children);
  if (!result) co_return store_failure("Get children", "Failed to get children", result);
  const auto& children = result.value();
  co_return inline_success([&](base::JsonWriter& w) {
    w.begin_object();
    w.key("parent_id", true);
    types::write_uuid(w, id);
    w.key("children");
    types::write_uuid_list(w, children);
    w.key("count");
    w.number(static_cast<std::uint64_t>(children.size()));
    w.end_object();
  });
}

// Makes two reads, first the cell and then its tree. The cell decides the outcome, with an error
// or a 404 if it can't be had. The tree only supplies the totals, so its failure is logged as a
// warning and the answer is still 200.
asio::awaitable<Reply> get_cell_stats(RequestContext& ctx) {
  auto id = path_uuid(ctx, 0);
  auto read_cell = [id](auto& cells) { return cells.get_cell(id); };
  auto cell_result = co_await read_store(ctx, read_cell);
  if (!cell_result)
    co_return store_failure("Get cell stats", "Failed to get cell stats", cell_result);
  if (!cell_result.value()) co_return error_envelope(Status::not_found, not_found_text(id));
  const types::CellRecord& cell = *cell_result.value();

  // These starting values are what the client gets when the tree can't be read: zero counts and no
  // subtree time.
  std::uint64_t tree_chars = 0, children_count = 0;
  // todo, in_progress, done, cancelled, hidden, delay
  std::array<std::uint64_t, 6> status_counts{};
  std::optional<base::Timestamp> subtree_updated;
  auto read_subtree = [id](auto& cells) { return cells.get_tree(id); };
  auto tree_result = co_await read_store(ctx, read_subtree);
  if (!tree_result) {
    handlers_log()->warn("Failed to get tree for stats: {}", tree_result.error());
  } else {
    const auto& tree = tree_result.value();
    // Counts characters of the rendered text form of the tree, not of the stored contents. The
    // whole text is built for this and then dropped.
    tree_chars = count_chars(cells_to_text_with_hierarchy(tree, id));
    for (const auto& member : tree) {
      // Keeps the latest time and passes over members without one: 10:00, none, 12:00 gives 12:00.
      // The first time found is taken as it is, since there is nothing to compare it with.
      if (member.updated_at && (!subtree_updated || *member.updated_at > *subtree_updated))
        subtree_updated = member.updated_at;
      // Counts direct children only; deeper members have another parent.
      if (member.parent_id == id) ++children_count;
      // The numeric value of the status is the index, so the enum, the counters and kNames below
      // must keep the same order. Value 2 raises the third counter, which is written as
      // done_count. A new status needs a place in both arrays, or it would index past the end.
      // Cells without a task are not counted.
      if (member.properties.task)
        ++status_counts[static_cast<std::size_t>(member.properties.task->status)];
    }
  }

  co_return inline_success([&](base::JsonWriter& w) {
    w.begin_object();
    w.key("cell_id", true);
    types::write_uuid(w, id);
    w.key("created_at");
    types::serialize_optional_timestamp(w, cell.created_at);
    w.key("updated_at");
    types::serialize_optional_timestamp(w, cell.updated_at);
    w.key("subtree_updated_at");
    types::serialize_optional_timestamp(w, subtree_updated);
    w.key("creator");
    types::write_optional_text(w, cell.creator);
    w.key("tree_text_chars");
    w.number(tree_chars);
    w.key("children_count");
    w.number(children_count);
    static constexpr std::array<std::string_view, 6> kNames = {"todo_count",   "in_progress_count",
                                                               "done_count",   "cancelled_count",
                                                               "hidden_count", "delay_count"};
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      w.key(kNames[i]);
      w.number(status_counts[i]);
    }
    // Concerns the cell itself, while the counts above cover the tree that was read.
    w.key("self_has_task");
    w.boolean(cell.properties.task.has_value());
    w.end_object();
  });
}

// A cell that is no embed is a normal answer, 200 with false; only a failed store call becomes an
// error.
asio::awaitable<Reply> is_embed_node(RequestContext& ctx) {
  auto id = path_uuid(ctx, 0);
  auto check_embed = [id](auto& cells) { return cells.is_embed_node(id); };
  auto result = co_await read_store(ctx, check_embed);
  if (!result) co_return store_failure("Is embed node", "Failed to check embed status", result);
  bool embed = result.value();
  co_return inline_success([&](base::JsonWriter& w) {
    w.begin_object();
    w.key("cell_id", true);
    types::write_uuid(w, id);
    w.key("is_embed");
    w.boolean(embed);
    w.end_object();
  });
}

}  // namespace ulv_server::http

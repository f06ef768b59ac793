/*
 * Builds the tree answers for one cell or one page. Each reply function fills a StreamedAnswers
 * with the content type and the error answers, wraps the body in a BodyMaker, and hands both to
 * streamed_reply. JSON is encoded during a single walk of the tree. Text needs the order of the
 * cells first, so it walks once for the links and then reads each cell again. A maker returns
 * false only for a missing root; when the sink refuses more output it still returns true, since
 * the root was found.
 */
#include "server/src/http/tree_stream.hpp"

#include <memory>
#include <string>
#include <vector>

#include "server/src/http/handler_support.hpp"
#include "server/src/http/streamed_reply.hpp"
#include "server/src/http/text_render.hpp"
#include "server/src/queries/cells_read.hpp"
#include "server/src/queries/page_roots.hpp"

namespace ulv_server::http {

namespace asio = boost::asio;

namespace {

// Writes {"root_id":...,"cells":[...],"count":N} for one tree as its cells are read. Returns the
// count (0: the root does not exist, and nothing was written when `lazy`).
Result<std::uint64_t> write_tree(db::Connection& c, const base::Uuid& root, JsonOut& out, bool lazy,
                                 const std::string_view prefix) {
  std::uint64_t count = 0;
  auto& w = out.w();
  // Held in a lambda because it runs at one of two moments. When lazy it waits for the first cell,
  // so a missing root leaves the output untouched and a not-found answer is still possible.
  // Otherwise it runs at once, and a root without cells still gives an object with an empty array
  // and count 0.
  auto open = [&] {
    w.raw(prefix);
    w.begin_object();
    w.key("root_id", true);
    types::write_uuid(w, root);
    w.key("cells");
    w.begin_array();
  };
  if (!lazy) open();
  auto walked = queries::walk_cell_tree(c, root, [&](types::CellRecord&& cell) {
    // The count doubles as the marker for the first cell: at 0 the lazy opening is due and no
    // comma is written.
    if (count == 0 && lazy) open();
    if (count > 0) w.comma();
    types::encode_json(w, cell);
    ++count;
    // The result tells the walk whether to go on, so a refused flush ends the reading early.
    return out.flush();
  });
  ULV_TRY(walked);
  // Nothing was opened, so nothing may be closed.
  if (count == 0 && lazy) return count;
  w.end_array();
  w.key("count");
  w.number(count);
  w.end_object();
  return count;
}

// The lines of one tree, a cell at a time: the walk gives the cells' places, then each cell is
// read again for its text. Returns false when the root does not exist.
Result<bool> write_tree_text(db::Connection& c, const base::Uuid& root, BodySink& sink,
                             std::size_t& cells_before) {
  // Only ids and parents are kept from the walk; the contents are let go, so memory grows with the
  // number of cells and not with their text.
  std::vector<CellLink> links;
  auto walked = queries::walk_cell_tree(c, root, [&](types::CellRecord&& cell) {
    links.push_back({cell.id, cell.parent_id});
    return true;
  });
  ULV_TRY(walked);
  if (links.empty()) return false;
  // The total runs on over the trees of a page, because the caller passes the same counter for
  // each root. Two trees of 3 and 2 cells announce 3, then 5.
  cells_before += links.size();
  if (!sink.expect(cells_before)) return true;
  std::string piece;
  for (const auto& line : hierarchy_order(links, root)) {
    auto cell = queries::get_cell_record(c, links[line.index].id);
    ULV_TRY(cell);
    if (!*cell) continue;  // not in the same snapshot: cannot happen
    piece.clear();
    append_cell_lines(piece, (*cell)->content, line.depth);
    if (!sink.write(valid_utf8(std::move(piece)))) return true;
    piece = std::string();
  }
  return true;
}

std::string cell_not_found(const base::Uuid& id) {
  return fmt::format("Cell {} not found", id.to_string());
}

}  // namespace

// The makers and the not_found lambdas capture the id by value, so they do not depend on the
// caller's reference.
asio::awaitable<Reply> tree_reply(RequestContext& ctx, const base::Uuid& id, bool as_text) {
  StreamedAnswers answers;
  answers.operation = "Get tree";
  BodyMaker make;
  if (as_text) {
    answers.content_type = kTextPlain;
    answers.not_found = [id] { return text_reply(Status::not_found, cell_not_found(id)); };
    answers.failure = [](const Error& error) { return text_failure("Get tree", error); };
    make = [id](db::Connection& c, BodySink& sink) -> Result<bool> {
      std::size_t cells = 0;
      return write_tree_text(c, id, sink, cells);
    };
  } else {
    answers.content_type = kJson;
    answers.not_found = [id] { return error_envelope(Status::not_found, cell_not_found(id)); };
    answers.failure = [](const Error& error) {
      return store_failure("Get tree", "Failed to get tree", error);
    };
    make = [id](db::Connection& c, BodySink& sink) -> Result<bool> {
      JsonOut out(sink);
      // The prefix opens the outer object as raw text, which is why one more end_object follows
      // the tree's own. The whole reads
      // {"success":true,"data":{"root_id":...,"cells":[...],"count":3}}.
      auto count = write_tree(c, id, out, true, R"({"success":true,"data":)");
      ULV_TRY(count);
      // Must come before the outer brace is closed, as that would write output for a root that
      // does not exist.
      if (*count == 0) return false;
      out.w().end_object();
      out.flush(true);
      return true;
    };
  }
  co_return co_await streamed_reply(ctx, std::move(make), std::move(answers));
}

asio::awaitable<Reply> page_tree_reply(RequestContext& ctx, const base::Uuid& page, bool as_text) {
  StreamedAnswers answers;
  answers.operation = "Get page tree";
  // A page always answers, with no roots when it has none.
  answers.not_found = [] { return text_reply(Status::internal_server_error, "unreachable"); };
  BodyMaker make;
  if (as_text) {
    answers.content_type = kTextPlain;
    answers.failure = [](const Error& error) { return text_failure("Get page tree", error); };
    make = [page](db::Connection& c, BodySink& sink) -> Result<bool> {
      auto roots = queries::get_page_roots(c, page);
      ULV_TRY(roots);
      if (roots->empty()) {
        sink.write("(page has no root cells)\n");
        return true;
      }
      const std::string rule = std::string(40, '=') + '\n';
      std::size_t cells = 0;
      // Each tree stands between a line of 40 equals signs and a blank line. The flag in `written`
      // is not looked at: a root that yields no cells leaves just its rule and the blank line.
      for (const auto& root : *roots) {
        if (!sink.write(rule)) return true;
        auto written = write_tree_text(c, root, sink, cells);
        ULV_TRY(written);
        if (!sink.write("\n")) return true;
      }
      return true;
    };
  } else {
    answers.content_type = kJson;
    answers.failure = [](const Error& error) {
      return store_failure("Get page tree", "Failed to get page tree", error);
    };
    make = [page](db::Connection& c, BodySink& sink) -> Result<bool> {
      auto roots = queries::get_page_roots(c, page);
      ULV_TRY(roots);
      JsonOut out(sink);
      auto& w = out.w();
      w.raw(R"({"success":true,"data":)");
      w.begin_object();
      w.key("page_id", true);
      types::write_uuid(w, page);
      w.key("roots");
      w.begin_array();
      std::uint64_t total = 0;
      for (std::size_t i = 0; i < roots->size(); ++i) {
        // Not lazy, so each root gets its element in the array even with no cells. The comma
        // travels in the prefix from the second root on, because write_tree begins its object
        // itself.
        auto count = write_tree(c, (*roots)[i], out, false, i ? "," : "");
        ULV_TRY(count);
        total += *count;
        if (!out.flush()) return true;
      }
      w.end_array();
      w.key("total_count");
      w.number(total);
      w.end_object();
      w.end_object();
      out.flush(true);
      return true;
    };
  }
  co_return co_await streamed_reply(ctx, std::move(make), std::move(answers));
}

}  // namespace ulv_server::http

// The bare reference of the HTTP benchmark: Boost.Beast on one io_context with a thread per
// core (as ulv-server), every request answered inline on its I/O thread with SQLite read on a
// connection of that thread, and the same bytes as ulv-server for the endpoints measured:
// GET /api/health, /api/v1/cells/ID, /api/v1/cells/ID/tree, /api/v1/search?q=..., and
// PUT /api/v1/cells/ID (one writer connection behind a mutex). Nothing else is served.
// Usage: ulv-reference-server DB   (prints "listening on http://127.0.0.1:PORT")

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/uuid.hpp"
#include "server/src/db/connection.hpp"
#include "server/src/queries/cells_read.hpp"
#include "server/src/queries/cells_write.hpp"
#include "server/src/queries/search.hpp"
#include "server/src/types/codec.hpp"
#include "server/src/types/query_params.hpp"
#include "server/src/types/requests.hpp"
#include "server/src/types/response.hpp"
#include "server/src/types/search.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using namespace ulv_server;

// Answers HTTP requests straight from SQLite on the I/O threads. The main function opens the
// writer and fills these globals before any pool thread starts, and nothing reassigns them later,
// so the threads read them without a lock. Each accepted socket gets its own session coroutine,
// which passes every request to one synchronous function: reads use a connection of the current
// thread, while updates share the writer under its mutex.
std::string db_path;
std::mutex writer_mutex;
db::Connection* writer = nullptr;

// Opens on a thread's first read and is reused by that thread afterwards. A failed open aborts the
// process, because the returned reference leaves no way to report an error.
db::Connection& reader() {
  thread_local db::Connection conn = [] {
    auto c = db::Connection::open(db_path, db::OpenOptions{.read_only = true, .create = false});
    if (!c) std::abort();
    return std::move(c).value();
  }();
  return conn;
}

struct Answer {
  unsigned status = 200;
  std::string body;
};

template <typename T>
Answer envelope(T data) {
  auto r = types::into_response(200, types::ApiResponse<T>::success(std::move(data)));
  return {r.status, std::move(r.body)};
}

Answer not_found() {
  return {404, R"({"success":false,"error":"not found"})"};
}

// Nothing here suspends, so a request stays on one thread throughout, as both the thread's own
// reader and the held mutex require.
Answer answer(const bhttp::request<bhttp::string_body>& req) {
  const std::string_view target = req.target();
  // Without a '?', find gives npos and substr keeps the whole target.
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == "/api/health") return {200, R"({"status":"ok","api_versions":[1],"latest":1})"};
  if (path == "/api/v1/search") {
    auto q = types::parse_search_query(target);
    if (!q) return {400, q.error()};
    auto hits =
        queries::search_with_type(reader(), q->q, queries::SearchType::from_str(q->search_type),
                                  q->limit, q->offset, q->deleted);
    if (!hits) return {500, hits.error()};
    base::JsonWriter w(256);
    w.raw(R"({"success":true,"data":{"query":)");
    w.string(q->q);
    w.key("search_type");
    w.string(q->search_type);
    types::write_results(w, *hits);
    w.key("count");
    w.number(static_cast<std::uint64_t>(hits->size()));
    w.raw("}}");
    return {200, w.take()};
  }
  constexpr std::string_view kCells = "/api/v1/cells/";
  if (!path.starts_with(kCells)) return not_found();
  std::string_view rest = path.substr(kCells.size());
  const bool tree = rest.ends_with("/tree");
  // Five is the length of "/tree": "ID/tree" becomes "ID" before parsing.
  if (tree) rest.remove_suffix(5);
  auto id = base::Uuid::parse(rest);
  if (!id) return not_found();
  if (req.method() == bhttp::verb::put && !tree) {
    auto body = types::from_json_text<types::UpdateCellRequest>(req.body());
    if (!body) return {422, body.error()};
    // Taken after the body is decoded, so a malformed body gets its 422 without waiting. It is
    // held until return, so no other PUT can slip between the update and the read back.
    std::lock_guard lock(writer_mutex);
    auto changed = queries::update_cell_content(*writer, *id, body->content);
    if (!changed || !*changed) return not_found();
    auto cell = queries::get_cell_record(*writer, *id);
    if (!cell || !*cell) return not_found();
    return envelope(std::move(**cell));
  }
  if (tree) {
    auto cells = queries::get_cell_tree(reader(), *id);
    if (!cells || cells->empty()) return not_found();
    return envelope(types::TreeResponse{*id, std::move(*cells)});
  }
  auto cell = queries::get_cell_record(reader(), *id);
  if (!cell || !*cell) return not_found();
  return envelope(std::move(**cell));
}

asio::awaitable<void> session(tcp::socket socket) {
  // Outlives each request because a read may take in bytes of the next one, which the next turn
  // then parses.
  beast::flat_buffer buffer;
  for (;;) {
    bhttp::request<bhttp::string_body> req;
    // With as_tuple a closed connection arrives as an error code instead of an exception, and the
    // session simply ends.
    auto [ec, n] =
        co_await bhttp::async_read(socket, buffer, req, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    Answer a = answer(req);
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(a.status), req.version()};
    res.set(bhttp::field::content_type, "application/json");
    res.keep_alive(req.keep_alive());
    res.body() = std::move(a.body);
    // Must follow the body assignment, since it derives Content-Length from the body.
    res.prepare_payload();
    auto [wec, m] = co_await bhttp::async_write(socket, res, asio::as_tuple(asio::use_awaitable));
    if (wec || !res.keep_alive()) co_return;
  }
}

asio::awaitable<void> listen(tcp::acceptor acceptor) {
  for (;;) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    asio::co_spawn(acceptor.get_executor(), session(std::move(socket)), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DB\n", argv[0]);
    return 2;
  }
  db_path = argv[1];
  // With create off, a missing file is an error rather than a new empty database.
  auto w = db::Connection::open(db_path, db::OpenOptions{.create = false});
  if (!w) {
    std::fprintf(stderr, "%s\n", w.error().c_str());
    return 1;
  }
  db::Connection write_conn = std::move(w).value();
  writer = &write_conn;

  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  asio::io_context io(static_cast<int>(threads));
  // Port 0 lets the system choose a free port, which is read back below before the acceptor is
  // moved away.
  tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  std::printf("listening on http://127.0.0.1:%u\n", acceptor.local_endpoint().port());
  // Stdout into a pipe is block buffered, so a waiting parent would not see the address without
  // this.
  std::fflush(stdout);
  asio::co_spawn(io, listen(std::move(acceptor)), asio::detached);
  std::vector<std::thread> pool;
  // Counts from 1 because the main thread also runs the loop: 8 cores give 7 pool threads. The
  // listener is spawned first, as run returns at once when there is no work.
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : pool) t.join();
}

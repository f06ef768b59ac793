// Many writers and many event streams at once: the database stays whole, every stream sees
// every event (or the server logs its lag), and clients that vanish do not hurt the server.

#include <poll.h>
#include <sqlite3.h>

#include <atomic>
#include <random>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "server/src/queries/log.hpp"
#include "server/tests/http/api_fixture.hpp"

namespace {

using namespace ulv_test;
namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using json = nlohmann::json;

// One keep-alive connection doing JSON requests.
class Connection {
 public:
  // Connects at once with Asio's throwing call, so a constructed object has an open socket. The
  // Host value includes the port because the server compares both.
  explicit Connection(std::uint16_t port)
      : socket_(io_), host_("127.0.0.1:" + std::to_string(port)) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
  }
  // Sends one request and blocks until its whole response is read, so requests on a connection do
  // not overlap. Version 11 is HTTP/1.1, which keeps the connection open by default. The payload
  // is prepared after the body is set, since that step derives Content-Length from it.
  std::pair<unsigned, std::string> request(bhttp::verb method, const std::string& target,
                                           const std::string& body) {
    bhttp::request<bhttp::string_body> req{method, target, 11};
    req.set(bhttp::field::host, host_);
    req.set(bhttp::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    bhttp::write(socket_, req);
    bhttp::response<bhttp::string_body> res;
    bhttp::read(socket_, buffer_, res);
    return {res.result_int(), res.body()};
  }

 private:
  // Declared before the socket, which is built on it and must be destroyed first.
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  // Kept between requests, because a read may take in bytes beyond the current response and those
  // belong to the next one.
  boost::beast::flat_buffer buffer_;
  std::string host_;
};

// Runs the SQL on a connection of its own, beside the server's. Columns are joined by a bar and
// each row ends in a newline, so a count of zero comes back as "0\n". Errors are not reported, but
// a failed statement lacks the expected row and so fails the exact comparison.
std::string query_text(const std::filesystem::path& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  sqlite3_open(db.c_str(), &handle);
  std::string out;
  sqlite3_exec(
      handle, sql.c_str(),
      [](void* o, int n, char** values, char**) {
        auto& text = *static_cast<std::string*>(o);
        for (int i = 0; i < n; ++i)
          text += (values[i] ? values[i] : "NULL") + std::string(i + 1 < n ? "|" : "\n");
        return 0;
      },
      &out, nullptr);
  sqlite3_close(handle);
  return out;
}

// What one event stream saw: cell events counted, until the closing marker arrived.
struct StreamTally {
  std::size_t cell_events = 0;
  bool closed = false;
};

// Reads a share of the streams until each has seen the app-data event of `marker_key` (every
// stream delivers in order, so that is the last event) or the deadline passes.
void tally_streams(std::vector<EventStreamClient*> streams, std::vector<StreamTally*> tallies,
                   const std::string& marker_key, std::chrono::steady_clock::time_point deadline) {
  // The three vectors share one index: entry i of each belongs to the same stream, so finished
  // streams are disabled in place and not erased.
  std::vector<pollfd> fds;
  for (auto* s : streams) fds.push_back({s->fd(), POLLIN, 0});
  std::size_t open = streams.size();
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    // The wait is at most 100 ms, so the deadline is looked at again even when no stream has data.
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (!(fds[i].revents & POLLIN) || tallies[i]->closed) continue;
      // One wake-up can bring many messages, so the stream is drained without waiting until it has
      // none left.
      while (auto m = streams[i]->next(std::chrono::milliseconds(0))) {
        if (m->rfind("event: cell_change", 0) == 0) ++tallies[i]->cell_events;
        if (m->rfind("event: app_data_change", 0) == 0 &&
            m->find(marker_key) != std::string::npos) {
          tallies[i]->closed = true;
          fds[i].fd = -1;  // poll skips it from now on
          --open;
          break;
        }
      }
    }
  }
}

TEST(Reliability, ConcurrentWritersAndListenersKeepEverythingWhole) {
  LogCapture logs;
  // The thousands of requests would flood the capture at info level. Warnings still pass, and the
  // lag check at the end depends on one.
  for (const char* name : {"ulv_server::events", "ulv_server::handlers", "ulv_server::cell_manager",
                           "ulv_server::http", "ulv_server::queries"}) {
    ulv_server::queries::logger(name)->set_level(spdlog::level::warn);
  }
  TestServer server;

  // That makes 1250 requests for each writer and 25 streams for each reader thread.
  constexpr int kListeners = 200, kWriters = 16, kWrites = 20000, kReaderThreads = 8;
  const std::string marker = "reliability-writes-done";
  std::vector<std::unique_ptr<EventStreamClient>> streams;
  for (int i = 0; i < kListeners; ++i) {
    streams.push_back(std::make_unique<EventStreamClient>(server.port));
    // The greeting is taken before the writers start, so each stream is open by the first write
    // and the greeting stays out of the tallies.
    ASSERT_TRUE(streams.back()->next());  // the greeting
  }

  // Reader threads count cell events on every stream as they arrive.
  std::vector<StreamTally> tallies(kListeners);
  std::vector<std::thread> readers;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  for (int r = 0; r < kReaderThreads; ++r) {
    std::vector<EventStreamClient*> mine;
    std::vector<StreamTally*> mine_tallies;
    // Streams are dealt out in strides: reader 0 takes 0, 8, 16 up to 192, reader 1 takes 1, 9, 17
    // and so on. No two readers share a tally, so the tallies need no lock, and the main thread
    // reads them after the join.
    for (int i = r; i < kListeners; i += kReaderThreads) {
      mine.push_back(streams[i].get());
      mine_tallies.push_back(&tallies[i]);
    }
    readers.emplace_back(tally_streams, mine, mine_tallies, marker, deadline);
  }

  // Creates, edits and moves in a random mix; a move that would make a cycle is refused.
  std::atomic<int> events_raised{0}, failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // The index is captured by value, because the loop changes it while the thread runs.
    writers.emplace_back([&, w] {
      Connection c(server.port);
      // Seeding with the writer's index repeats the same draws on each run, though the threads
      // still interleave differently.
      std::mt19937 rng(w);
      std::vector<std::string> mine;
      for (int i = 0; i < kWrites / kWriters; ++i) {
        // The first three requests create top-level cells, so that edits and moves have something
        // to pick from. After that, kinds 0 and 3 both create, 1 edits and 2 moves.
        int kind = mine.size() < 3 ? 0 : static_cast<int>(rng() % 4);
        std::pair<unsigned, std::string> r;
        if (kind == 0 || kind == 3) {
          json body = {{"content", "cell " + std::to_string(i)}};
          if (!mine.empty() && kind == 3) body["parent_id"] = mine[rng() % mine.size()];
          r = c.request(bhttp::verb::post, "/api/v1/cells", body.dump());
          if (r.first == 201) mine.push_back(json::parse(r.second)["data"]["id"]);
        } else if (kind == 1) {
          r = c.request(bhttp::verb::put, "/api/v1/cells/" + mine[rng() % mine.size()],
                        R"({"content":"edited"})");
        } else {
          // The cell and its new parent are drawn independently, so they may be the same cell or
          // an ancestor and its descendant.
          json body = {{"parent_id", mine[rng() % mine.size()]}};
          r = c.request(bhttp::verb::patch, "/api/v1/cells/" + mine[rng() % mine.size()] + "/move",
                        body.dump());
        }
        if (r.first < 300)
          ++events_raised;
        else if (r.first != 409)
          ++failures;  // a refused cyclic move is a 409 and raises nothing
      }
    });
  }
  // The marker may be written only after all writers are done. Otherwise cell events could follow
  // it and go uncounted.
  for (auto& t : writers) t.join();
  Connection closer(server.port);
  EXPECT_EQ(
      closer.request(bhttp::verb::put, "/api/v1/app-data/" + marker, R"({"value":true})").first,
      200u);
  for (auto& t : readers) t.join();

  EXPECT_EQ(failures.load(), 0);
  bool lag_logged = logs.count("warning", "SSE client lagged") > 0;
  for (int i = 0; i < kListeners; ++i) {
    EXPECT_TRUE(tallies[i].closed) << "stream " << i << " never saw the closing marker";
    // A stream may fall short of the total only if the server logged a lag. The log line is not
    // tied to a stream, so one warning excuses all of them.
    if (tallies[i].cell_events != static_cast<std::size_t>(events_raised.load())) {
      EXPECT_TRUE(lag_logged) << "stream " << i << " saw " << tallies[i].cell_events << " of "
                              << events_raised;
    }
  }

  EXPECT_EQ(query_text(server.db_path, "PRAGMA integrity_check"), "ok\n");
  // Every parent's live children form one chain from the first to the last.
  auto broken = query_text(server.db_path, R"(
      WITH RECURSIVE chain(id, parent_id, depth) AS (
        SELECT id, parent_id, 1 FROM cells WHERE deleted_at IS NULL AND previous_sibling_id IS NULL
        UNION
        SELECT c.id, c.parent_id, chain.depth + 1 FROM cells c JOIN chain ON c.previous_sibling_id = chain.id
        WHERE c.deleted_at IS NULL AND c.parent_id IS chain.parent_id)
      SELECT count(*) FROM cells WHERE deleted_at IS NULL AND id NOT IN (SELECT id FROM chain))");
  // The walk starts at live cells without a previous sibling and follows the links under the same
  // parent. A live cell it does not reach is counted: one whose previous sibling is deleted,
  // missing or under another parent, or one caught in a loop. The SQL compares parents with IS, so
  // that the NULL parents of top-level cells match.
  EXPECT_EQ(broken, "0\n");
  // The walk alone would accept two separate chains under one parent, so this counts parents with
  // more than one first child. Top-level cells are left out of it.
  auto firsts =
      query_text(server.db_path,
                 "SELECT count(*) FROM (SELECT parent_id FROM cells WHERE deleted_at IS NULL AND "
                 "previous_sibling_id IS NULL AND parent_id IS NOT NULL GROUP BY parent_id HAVING "
                 "count(*) > 1)");
  EXPECT_EQ(firsts, "0\n");
}

TEST(Reliability, ClientsVanishingMidBodyOrMidStreamLeaveTheServerServing) {
  TestServer server;
  for (int i = 0; i < 10; ++i) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), server.port});
    // The head promises 1000 bytes but only 15 follow, so the server is still waiting for the body
    // when the socket closes.
    std::string partial =
        "POST /api/v1/cells HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
        "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{\"content\":\"par";
    asio::write(s, asio::buffer(partial));
    s.close();
    EventStreamClient stream(server.port);
    stream.close();
  }
  EXPECT_EQ(get(server.port, "/api/health").status, 200u);
  EXPECT_EQ(send_json(server.port, "POST", "/api/v1/cells", R"({"content":"after"})").status, 201u);
  // Exactly one cell, the one just written: none of the ten cut-off bodies was stored.
  EXPECT_EQ(nlohmann::json::parse(get(server.port, "/api/v1/cells/roots").body)["data"].size(), 1u);
}

}  // namespace

#include "server/src/http/tree_stream.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/src/http/handler_support.hpp"
#include "server/src/queries/cells_read.hpp"

namespace ulv_server::http {

namespace asio = boost::asio;

namespace {

// A tree whose JSON stays below this is answered from one buffer.
constexpr std::size_t kWholeReplyBytes = 256 * 1024;
constexpr std::size_t kChunkBytes = 64 * 1024;
// Chunks encoded ahead of the client; the reader waits when they are all queued.
constexpr std::size_t kQueuedChunks = 4;

// The success envelope around a tree, written a cell at a time.
class TreeEncoder {
 public:
  explicit TreeEncoder(const base::Uuid& root) : w_(kChunkBytes + 8 * 1024) {
    w_.raw(R"({"success":true,"data":)");
    w_.begin_object();
    w_.key("root_id", true);
    types::write_uuid(w_, root);
    w_.key("cells");
    w_.begin_array();
  }
  void add(const types::CellRecord& cell) {
    if (count_ > 0) w_.comma();
    types::encode_json(w_, cell);
    ++count_;
  }
  void end() {
    w_.end_array();
    w_.key("count");
    w_.number(count_);
    w_.end_object();
    w_.end_object();
  }
  std::size_t pending() { return w_.buffer().size(); }
  std::uint64_t count() const { return count_; }
  std::string take() {
    std::string out = w_.take();
    w_ = base::JsonWriter(kChunkBytes + 8 * 1024);
    return out;
  }

 private:
  base::JsonWriter w_;
  std::uint64_t count_ = 0;
};

// Chunks from the reader thread to the connection's coroutine. The reader blocks while the
// queue is full; the connection never blocks, it is resumed when a chunk or the end arrives.
class ChunkQueue {
 public:
  struct Next {
    std::optional<std::string> chunk;  // none: the end
    std::optional<std::string> error;
    bool client_gone = false;
  };

  // False once the connection has given up: the reader should stop.
  bool push(std::string chunk) {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return closed_ || chunks_.size() < kQueuedChunks; });
    if (closed_) return false;
    chunks_.push_back(std::move(chunk));
    wake(lock);
    return true;
  }
  void end(std::optional<std::string> error, bool client_gone = false) {
    std::unique_lock lock(mutex_);
    ended_ = true;
    error_ = std::move(error);
    client_gone_ = client_gone;
    wake(lock);
  }
  // The connection is done (sent all, failed or dropped): frees a waiting reader.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    chunks_.clear();
    space_.notify_all();
  }

  asio::awaitable<Next> next() {
    {
      std::unique_lock lock(mutex_);
      if (ready()) co_return take();
    }
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          std::unique_lock lock(mutex_);
          waiter_ = [shared] { asio::post(std::move(*shared)); };
          if (ready()) wake(lock);
        },
        asio::use_awaitable);
    std::unique_lock lock(mutex_);
    co_return take();
  }

 private:
  bool ready() const { return !chunks_.empty() || ended_; }
  Next take() {
    Next next;
    if (!chunks_.empty()) {
      next.chunk = std::move(chunks_.front());
      chunks_.pop_front();
      space_.notify_one();
    } else {
      next.error = error_;
      next.client_gone = client_gone_;
    }
    return next;
  }
  void wake(std::unique_lock<std::mutex>& lock) {
    auto waiter = std::move(waiter_);
    waiter_ = nullptr;
    lock.unlock();
    if (waiter) waiter();
  }

  std::mutex mutex_;
  std::condition_variable space_;
  std::deque<std::string> chunks_;
  bool ended_ = false, closed_ = false, client_gone_ = false;
  std::optional<std::string> error_;
  std::function<void()> waiter_;
};

// Closes the queue when the reply is dropped, whether or not its body was ever written.
struct CloseOnDrop {
  std::shared_ptr<ChunkQueue> queue;
  ~CloseOnDrop() {
    if (queue) queue->close();
  }
};

struct WholeTree {
  bool complete = false;  // false: too large for one buffer
  std::uint64_t count = 0;
  std::string body;
};

std::string not_found_text(const base::Uuid& id) {
  return fmt::format("Cell {} not found", id.to_string());
}

}  // namespace

asio::awaitable<Reply> tree_reply(RequestContext& ctx, const base::Uuid& id) {
  // Most trees are small: read whole, light ones inline, answered from one buffer.
  auto whole_work = [id](auto& cells) {
    return cells.read([&](db::Connection& c) -> Result<WholeTree> {
      TreeEncoder enc(id);
      bool fits = true;
      auto walked = queries::walk_cell_tree(c, id, [&](types::CellRecord&& cell) {
        enc.add(cell);
        fits = enc.pending() < kWholeReplyBytes;
        return fits;
      });
      ULV_TRY(walked);
      WholeTree out;
      out.complete = fits;
      out.count = enc.count();
      if (fits && enc.count() > 0) {
        enc.end();
        out.body = enc.take();
      }
      return out;
    });
  };
  auto whole = co_await read_store(ctx, whole_work);
  if (!whole) co_return store_failure("Get tree", "Failed to get tree", whole.error());
  if (whole.value().complete) {
    if (whole.value().count == 0) co_return error_envelope(Status::not_found, not_found_text(id));
    co_return json_reply(Status::ok, std::move(whole.value().body));
  }

  // Large: read again, in one snapshot of its own, and send as it is encoded.
  auto queue = std::make_shared<ChunkQueue>();
  auto cells = ctx.state.cells;
  auto task = [cells, queue, id, client = ctx.client]() {
    if (client.gone()) {
      queue->end(std::nullopt, true);
      return;
    }
    TreeEncoder enc(id);
    bool open = true;
    auto walked = cells->read([&](db::Connection& c) {
      return queries::walk_cell_tree(c, id, [&](types::CellRecord&& cell) {
        enc.add(cell);
        if (enc.pending() >= kChunkBytes) open = queue->push(enc.take());
        return open;
      });
    });
    if (!walked.ok()) {
      queue->end(walked.error());
      return;
    }
    if (open && enc.count() > 0) {
      enc.end();
      queue->push(enc.take());
    }
    queue->end(std::nullopt);
  };
  if (!cells->try_post_read(std::move(task), ctx.state.limits.read_queue)) throw ServerBusy();
  auto guard = std::make_shared<CloseOnDrop>();
  guard->queue = queue;

  auto first = co_await queue->next();
  if (first.client_gone) throw ClientGone();
  if (!first.chunk) {
    if (first.error) co_return store_failure("Get tree", "Failed to get tree", *first.error);
    co_return error_envelope(Status::not_found, not_found_text(id));
  }
  Reply reply = json_reply(Status::ok, {});
  reply.stream_ends = true;
  auto head = std::make_shared<std::string>(std::move(*first.chunk));
  reply.stream = [queue, guard, head](BodyWriter& out) -> asio::awaitable<void> {
    bool ok = co_await out.write(*head);
    head->clear();
    head->shrink_to_fit();
    while (ok) {
      auto next = co_await queue->next();
      if (next.chunk) {
        ok = co_await out.write(*next.chunk);
        continue;
      }
      // Cut off after the status went out: the client sees a truncated body.
      if (next.error) {
        handlers_log()->error("Get tree error: {}", *next.error);
      } else {
        co_await out.finish();
      }
      break;
    }
    queue->close();
  };
  co_return reply;
}

}  // namespace ulv_server::http

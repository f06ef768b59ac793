#include "server/src/http/streamed_reply.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/src/http/handler_support.hpp"

namespace ulv_server::http {

namespace asio = boost::asio;

namespace {

// A body that stays below this is answered from one buffer.
constexpr std::size_t kWholeReplyBytes = 256 * 1024;
// A maker that announces more items than this is streamed without trying one buffer first.
constexpr std::size_t kWholeItems = 2'000;
constexpr std::size_t kChunkBytes = 64 * 1024;
// Chunks made ahead of the client; the reader waits when they are all queued.
constexpr std::size_t kQueuedChunks = 4;

// Chunks from the reader thread to the connection's coroutine. The reader blocks while the
// queue is full; the connection never blocks, it is resumed when a chunk or the end arrives.
class ChunkQueue {
 public:
  struct Next {
    std::optional<std::string> chunk;  // none: the end
    std::optional<std::string> error;
    bool found = true;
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
  void end(std::optional<std::string> error, bool found = true, bool client_gone = false) {
    std::unique_lock lock(mutex_);
    ended_ = true;
    error_ = std::move(error);
    found_ = found;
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
      next.found = found_;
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
  bool ended_ = false, closed_ = false, found_ = true, client_gone_ = false;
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

// Collects a body up to one buffer's worth.
class BufferSink final : public BodySink {
 public:
  bool write(std::string_view bytes) override {
    if (!complete) return false;
    body.append(bytes);
    complete = body.size() < kWholeReplyBytes;
    return complete;
  }
  bool expect(std::size_t items) override {
    complete = complete && items <= kWholeItems;
    return complete;
  }
  std::string body;
  bool complete = true;
};

// Hands a body over in chunks of about kChunkBytes.
class ChunkSink final : public BodySink {
 public:
  explicit ChunkSink(ChunkQueue& queue) : queue_(queue) { pending_.reserve(kChunkBytes + 8192); }
  bool write(std::string_view bytes) override {
    if (!open_) return false;
    pending_.append(bytes);
    if (pending_.size() >= kChunkBytes) flush();
    return open_;
  }
  void flush() {
    if (!open_ || pending_.empty()) return;
    std::string chunk;
    chunk.reserve(kChunkBytes + 8192);
    chunk.swap(pending_);
    open_ = queue_.push(std::move(chunk));
  }

 private:
  ChunkQueue& queue_;
  std::string pending_;
  bool open_ = true;
};

struct WholeBody {
  bool found = false;
  bool complete = false;  // false: too large for one buffer
  std::string body;
};

}  // namespace

asio::awaitable<Reply> streamed_reply(RequestContext& ctx, BodyMaker make,
                                      StreamedAnswers answers) {
  // Most bodies are small: made whole, light ones inline, answered from one buffer.
  auto whole_work = [make](auto& cells) {
    return cells.read([&](db::Connection& c) -> Result<WholeBody> {
      BufferSink sink;
      auto found = make(c, sink);
      ULV_TRY(found);
      WholeBody out;
      out.found = *found;
      out.complete = sink.complete;
      if (out.complete) out.body = std::move(sink.body);
      return out;
    });
  };
  auto whole = co_await read_store(ctx, whole_work);
  if (!whole) co_return answers.failure(whole.error());
  if (!whole.value().found) co_return answers.not_found();
  if (whole.value().complete)
    co_return make_reply(Status::ok, answers.content_type, std::move(whole.value().body));

  Reply reply = make_reply(Status::ok, answers.content_type, {});
  reply.stream_ends = true;
  if (ctx.request.method() == beast_http::verb::head) {
    // The head of the streamed answer; the session sends no body.
    reply.stream = [](BodyWriter&) -> asio::awaitable<void> { co_return; };
    co_return reply;
  }

  // Large: made again, in one snapshot of its own, and sent as it is made.
  auto queue = std::make_shared<ChunkQueue>();
  auto cells = ctx.state.cells;
  auto task = [cells, queue, make, client = ctx.client]() {
    if (client.gone()) {
      queue->end(std::nullopt, true, true);
      return;
    }
    ChunkSink sink(*queue);
    auto found = cells->read([&](db::Connection& c) { return make(c, sink); });
    if (!found.ok()) {
      queue->end(found.error());
      return;
    }
    sink.flush();
    queue->end(std::nullopt, *found);
  };
  if (!cells->try_post_read(std::move(task), ctx.state.limits.read_queue)) throw ServerBusy();
  auto guard = std::make_shared<CloseOnDrop>();
  guard->queue = queue;

  auto first = co_await queue->next();
  if (first.client_gone) throw ClientGone();
  if (!first.chunk) {
    if (first.error) co_return answers.failure(*first.error);
    if (!first.found) co_return answers.not_found();
  }
  auto head = std::make_shared<std::string>(first.chunk ? std::move(*first.chunk) : std::string());
  std::string operation(answers.operation);
  reply.stream = [queue, guard, head, operation](BodyWriter& out) -> asio::awaitable<void> {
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
        handlers_log()->error("{} error: {}", operation, *next.error);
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

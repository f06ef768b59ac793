#include "server/src/http/streamed_reply.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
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
// A body made inline on the I/O thread stays below this; a larger one is made again by a reader,
// so what the attempt made is lost: it stops early.
constexpr std::size_t kInlineReplyBytes = 64 * 1024;
// A maker that announces more items than this is streamed without trying one buffer first.
constexpr std::size_t kWholeItems = 2'000;
constexpr std::size_t kChunkBytes = 64 * 1024;
// Bytes of one reply made ahead of its client that wait in memory; more go to the spill file.
// Large enough that a client that keeps up (on a busy machine too) never sends its reply
// through the file; the server's own budget for such bytes bounds them in all.
constexpr std::size_t kQueuedBytes = 1024 * 1024;

// A file of the bytes a reply's client has not taken yet, gone from the file system once
// opened: it goes away with the reply.
int open_spill_file() {
  auto dir = std::filesystem::temp_directory_path().string();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = dir + "/ulv-reply-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

// Chunks from the reader thread to the connection's coroutine. Neither side ever waits for the
// other: a few chunks wait in memory, the rest in a spill file, so a client that reads slowly
// or not at all holds no reader, only bytes, and those are counted against its address and
// the server's cap.
class ChunkQueue {
 public:
  struct Next {
    std::vector<std::string> chunks;   // none: the end
    std::optional<std::string> whole;  // at the end, instead of chunks: the body was small
    bool large = false;                // at the end of a HEAD: the body would have been streamed
    std::optional<base::Error> error;
    bool found = true;
    bool client_gone = false;
    bool busy = false;  // the caps on held bytes refused the reply
  };

  ChunkQueue(HeldBytes& held, std::string client, std::string operation)
      : held_(held), client_(std::move(client)), operation_(std::move(operation)) {}
  ~ChunkQueue() {
    if (spill_fd_ >= 0) ::close(spill_fd_);
    held_.give(client_, counted_);
    held_.give_memory(queued_);
  }

  // False once the connection has given up or the caps refuse more: the reader should stop.
  bool push(std::string chunk) {
    std::unique_lock lock(mutex_);
    if (closed_) return false;
    if (!held_.take(client_, chunk.size())) {
      over_cap_ = true;
      // Now, not once the client got there: a client that reads nothing never does.
      handlers_log()->warn("{}: reply cut off, too many bytes held for its client", operation_);
      return false;
    }
    counted_ += chunk.size();
    // Once the file holds bytes not sent yet, later chunks follow them there; when the client
    // has caught up with the file, chunks wait in memory again.
    if (taken_ == spilled_ && queued_ + chunk.size() <= kQueuedBytes &&
        held_.take_memory(chunk.size())) {
      queued_ += chunk.size();
      chunks_.push_back(std::move(chunk));
      wake(lock);
      return true;
    }
    if (spill_fd_ < 0) spill_fd_ = open_spill_file();
    if (spill_fd_ < 0) return spill_failed();
    // Only this thread appends; the connection reads only what was appended before.
    auto at = spilled_;
    lock.unlock();
    bool written = write_all(chunk, at);
    lock.lock();
    if (!written) return spill_failed();
    spilled_ += chunk.size();
    wake(lock);
    return !closed_;
  }
  void end(std::optional<base::Error> error, bool found = true, bool client_gone = false) {
    std::unique_lock lock(mutex_);
    ended_ = true;
    if (error) error_ = std::move(error);
    found_ = found;
    client_gone_ = client_gone;
    wake(lock);
  }
  // The end of a body that fit one buffer and never became chunks.
  void end_whole(std::string body) {
    std::unique_lock lock(mutex_);
    ended_ = true;
    whole_ = std::move(body);
    wake(lock);
  }
  void end_large() {
    std::unique_lock lock(mutex_);
    ended_ = true;
    large_ = true;
    wake(lock);
  }
  // The connection is done (sent all, failed or dropped): the reader stops at its next chunk.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    chunks_.clear();
    held_.give_memory(queued_);
    queued_ = 0;
  }

  asio::awaitable<Next> next() {
    {
      std::unique_lock lock(mutex_);
      if (ready()) co_return take(lock);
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
    co_return take(lock);
  }

 private:
  bool write_all(std::string_view bytes, std::uint64_t at) const {
    while (!bytes.empty()) {
      auto n = ::pwrite(spill_fd_, bytes.data(), bytes.size(), static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
      at += static_cast<std::uint64_t>(n);
    }
    return true;
  }
  bool spill_failed() {
    error_ = fail(ErrorKind::io, "cannot keep the reply: {}", std::strerror(errno));
    failed_ = true;
    return false;
  }
  bool ready() const { return !chunks_.empty() || taken_ < spilled_ || ended_; }
  Next take(std::unique_lock<std::mutex>& lock) {
    Next next;
    if (!chunks_.empty()) {
      // All that waits, to go out in one write.
      next.chunks.reserve(chunks_.size());
      for (auto& chunk : chunks_) next.chunks.push_back(std::move(chunk));
      chunks_.clear();
      held_.give_memory(queued_);
      queued_ = 0;
    } else if (taken_ < spilled_) {
      // From the page cache, as a rule: the reader wrote it a moment ago.
      auto at = taken_;
      auto size = static_cast<std::size_t>(std::min<std::uint64_t>(spilled_ - at, kChunkBytes));
      lock.unlock();
      std::string chunk(size, '\0');
      auto n = ::pread(spill_fd_, chunk.data(), size, static_cast<off_t>(at));
      lock.lock();
      if (n != static_cast<ssize_t>(size)) {
        next.error = fail(ErrorKind::io, "cannot read the reply back");
        return next;
      }
      taken_ += size;
      next.chunks.push_back(std::move(chunk));
    } else {
      next.error = error_;
      next.whole = std::move(whole_);
      whole_.reset();
      next.large = large_;
      next.found = found_;
      next.client_gone = client_gone_;
      next.busy = over_cap_;
    }
    for (const auto& chunk : next.chunks) {
      held_.give(client_, chunk.size());
      counted_ -= chunk.size();
    }
    return next;
  }
  void wake(std::unique_lock<std::mutex>& lock) {
    auto waiter = std::move(waiter_);
    waiter_ = nullptr;
    lock.unlock();
    if (waiter) waiter();
    lock.lock();
  }

  HeldBytes& held_;
  const std::string client_, operation_;
  std::mutex mutex_;
  std::deque<std::string> chunks_;
  int spill_fd_ = -1;
  std::uint64_t spilled_ = 0, taken_ = 0;  // bytes in the spill file, and sent from it
  std::size_t counted_ = 0;                // bytes counted against the caps, not yet sent
  std::size_t queued_ = 0;                 // of those, the bytes in `chunks_`
  bool ended_ = false, closed_ = false, found_ = true, client_gone_ = false;
  bool over_cap_ = false, failed_ = false, large_ = false;
  std::optional<base::Error> error_;
  std::optional<std::string> whole_;
  std::function<void()> waiter_;
};

// Closes the queue when the reply is dropped, whether or not its body was ever written.
struct CloseOnDrop {
  std::shared_ptr<ChunkQueue> queue;
  ~CloseOnDrop() {
    if (queue) queue->close();
  }
};

// Collects a body made inline, while it stays light.
class BufferSink final : public BodySink {
 public:
  bool write(std::string_view bytes) override {
    if (!complete) return false;
    body.append(bytes);
    complete = body.size() < kInlineReplyBytes;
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
    // A large piece goes out in chunks of the usual size, not as one.
    while (open_ && !bytes.empty()) {
      // Below a chunk's size here: a full one has gone out.
      auto part = std::min(bytes.size(), kChunkBytes - pending_.size());
      pending_.append(bytes.substr(0, part));
      bytes.remove_prefix(part);
      if (pending_.size() >= kChunkBytes) flush();
    }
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

// Collects a body in one buffer while it stays small; once it grows large it goes on as chunks
// in the same pass (or, for HEAD, stops: only its size class was wanted).
class GrowingSink final : public BodySink {
 public:
  GrowingSink(ChunkQueue& queue, bool head_only) : chunks_(queue), head_only_(head_only) {}
  bool write(std::string_view bytes) override {
    if (streaming_) return chunks_.write(bytes);
    body_.append(bytes);
    return body_.size() < kWholeReplyBytes || go_large();
  }
  bool expect(std::size_t items) override {
    return streaming_ || items <= kWholeItems || go_large();
  }
  // Hands over what was made: the whole body, or the last chunk.
  void finish(ChunkQueue& queue) {
    if (large_) {
      chunks_.flush();
      if (head_only_) queue.end_large();
      else queue.end(std::nullopt);
    } else {
      queue.end_whole(std::move(body_));
    }
  }

 private:
  bool go_large() {
    large_ = true;
    if (head_only_) return false;
    streaming_ = true;
    std::string made = std::move(body_);
    body_ = std::string();
    return chunks_.write(made);
  }

  ChunkSink chunks_;
  const bool head_only_;
  std::string body_;
  bool streaming_ = false, large_ = false;
};

}  // namespace

asio::awaitable<Reply> streamed_reply(RequestContext& ctx, BodyMaker make,
                                      StreamedAnswers answers) {
  const bool head_only = ctx.request.method() == beast_http::verb::head;
  auto cells = ctx.state.cells;
  // Most bodies are small: light ones are made inline, whole, and answered from one buffer.
  {
    std::optional<Result<bool>> light;
    BufferSink small;
    bool ran = false;
    try {
      ran = cells->read_inline(
          [&] { light.emplace(cells->read([&](db::Connection& c) { return make(c, small); })); });
    } catch (...) {
    }
    if (ran && light && light->ok()) {
      if (!**light) co_return answers.not_found();
      if (small.complete) co_return make_reply(Status::ok, answers.content_type,
                                               std::move(small.body));
    }
  }

  // The rest a reader thread makes in one snapshot, in one pass: into one buffer while the body
  // stays small, then as chunks that the connection sends as they come.
  auto queue =
      std::make_shared<ChunkQueue>(ctx.state.held, ctx.client.address, std::string(answers.operation));
  auto task = [queue, cells, make, head_only, client = ctx.client]() {
    if (client.gone()) {
      queue->end(std::nullopt, true, true);
      return;
    }
    GrowingSink sink(*queue, head_only);
    auto found = cells->read([&](db::Connection& c) { return make(c, sink); });
    if (!found.ok()) {
      queue->end(std::move(found).take_error());
    } else if (!*found) {
      queue->end(std::nullopt, false);
    } else {
      sink.finish(*queue);
    }
  };
  if (!cells->try_post_read(std::move(task), ctx.state.limits.read_queue)) throw ServerBusy();
  auto guard = std::make_shared<CloseOnDrop>();
  guard->queue = queue;

  auto first = co_await queue->next();
  if (first.client_gone) throw ClientGone();
  if (first.busy) throw ServerBusy();
  if (first.whole) co_return make_reply(Status::ok, answers.content_type, std::move(*first.whole));
  if (first.chunks.empty()) {
    if (first.error) co_return answers.failure(*first.error);
    if (!first.found) co_return answers.not_found();
  }
  Reply reply = make_reply(Status::ok, answers.content_type, {});
  reply.stream_ends = true;
  if (head_only) {
    // The head of the streamed answer; the session sends no body.
    reply.stream = [](BodyWriter&) -> asio::awaitable<void> { co_return; };
    co_return reply;
  }

  auto head = std::make_shared<std::vector<std::string>>(std::move(first.chunks));
  std::string operation(answers.operation);
  reply.stream = [queue, guard, head, operation](BodyWriter& out) -> asio::awaitable<void> {
    bool ok = co_await out.write(*head);
    *head = {};
    while (ok) {
      auto next = co_await queue->next();
      if (!next.chunks.empty()) {
        ok = co_await out.write(next.chunks);
        continue;
      }
      // Cut off after the status went out: the client sees a truncated body.
      if (next.error) {
        handlers_log()->error("{} error: {}", operation, next.error->message);
      } else if (!next.busy) {
        co_await out.finish();
      }
      break;
    }
    if (out.stalled()) handlers_log()->info("{}: dropped a client that stopped reading", operation);
    queue->close();
  };
  co_return reply;
}

}  // namespace ulv_server::http

#pragma once
// Main-thread executor with timers, a background pool with a prompt lane, and the clock both
// run on.
// The clock is real in the program and virtual in tests, where time moves only by advance().
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <vector>

namespace kit {

using Duration = std::chrono::milliseconds;
using Instant = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
};

class RealClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
};

class VirtualClock final : public Clock {
 public:
  Instant now() const override { return now_; }
  void advance(Duration d) { now_ += d; }
  void set(Instant t) {
    if (t > now_) now_ = t;
  }

 private:
  Instant now_ = Instant{} + std::chrono::hours(1);
};

// Shared state of one scheduled piece of work. Dropping the Task handle cancels it
// unless it was detached; a finished task's handle stays valid and reports finished.
struct TaskState {
  std::atomic<bool> cancelled{false};
  std::atomic<bool> finished{false};
};

class [[nodiscard]] Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<TaskState> s) : state_(std::move(s)) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      cancel();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { cancel(); }

  // Let the work run to completion although nobody holds the handle.
  void detach() { state_.reset(); }
  void cancel() {
    if (state_) state_->cancelled = true;
    state_.reset();
  }
  bool valid() const { return state_ != nullptr; }
  bool is_finished() const { return state_ && state_->finished; }

 private:
  std::shared_ptr<TaskState> state_;
};

class ForegroundExecutor {
 public:
  explicit ForegroundExecutor(Clock& clock) : clock_(clock) {}

  // Thread-safe: queue work for the main thread.
  void post(std::function<void()> fn);
  Task spawn(std::function<void()> fn);
  Task timer(Duration delay, std::function<void()> fn);

  // One turn: runs the work queued and the timers due when the turn began; whatever they
  // queue waits for the next turn, so a task that keeps queueing itself cannot starve input.
  // Returns whether anything ran.
  bool run_ready();
  std::optional<Instant> next_deadline() const;
  bool has_ready() const;
  // Blocks until work is posted or `deadline` passes on the real clock (none: no deadline).
  void wait(std::optional<Instant> deadline);
  Clock& clock() { return clock_; }

  // The backend hooks this to wake its main loop when work is posted from another thread.
  void set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
  }

 private:
  struct Timer {
    Instant deadline;
    uint64_t seq;
    std::shared_ptr<TaskState> state;
    std::function<void()> fn;
  };
  struct TimerLater {
    bool operator()(const Timer& a, const Timer& b) const {
      return a.deadline != b.deadline ? a.deadline > b.deadline : a.seq > b.seq;
    }
  };
  struct Job {
    std::shared_ptr<TaskState> state;
    std::function<void()> fn;
  };
  void enqueue(Job job);

  Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Job> ready_;
  std::priority_queue<Timer, std::vector<Timer>, TimerLater> timers_;
  uint64_t seq_ = 0;
  std::function<void()> waker_;
};

// A small thread pool with a second lane for jobs that must not wait behind long ones.
//
// What runs where:
// - run() and run_unawaited() queue a job for the pool's `threads` (default: half the cores, at
//   least 1, at most 4), which take their jobs in the order queued. A long job holds its thread
//   until it ends.
// - run_prompt() gives a job to the prompt lane: threads of their own that take only the lane's
//   jobs, so a prompt job never waits behind the pool's. Each job starts a lane thread while
//   fewer than `prompt_threads` run; past that it waits for the first lane thread to be free.
//   A lane thread ends when it finds the lane empty, so an idle lane holds no thread (nor its
//   stack). It answers false, and drops the job unrun, only when the lane has no thread and
//   none can be started: the caller then does the work itself.
// - A job may wait for another job of either lane only when it can take that job's work over
//   should it not have begun (the lane may be full, the pool busy): share the work out by a
//   counter, the waiting job taking parts itself, and wait only for parts another job has
//   taken. A job that waits on the main thread would keep wait_idle from returning there.
//
// wait_idle() blocks until no job of run() or run_prompt() is queued or running; in_flight()
// counts them. A job of run_unawaited() is left out of both.
//
// Stopping (the destructor, never called from a job): every job queued on either lane runs,
// also those that jobs queue while the executor stops; the threads end once nothing is queued
// or running, and the destructor returns when they have.
//
// Jobs must not touch entities or the App: results go back through the foreground executor
// (App::spawn_background does both). Every method but the destructor is thread-safe.
class BackgroundExecutor {
 public:
  static constexpr unsigned kPromptThreads = 8;

  explicit BackgroundExecutor(unsigned threads = 0, unsigned prompt_threads = kPromptThreads);
  ~BackgroundExecutor();
  BackgroundExecutor(const BackgroundExecutor&) = delete;
  BackgroundExecutor& operator=(const BackgroundExecutor&) = delete;

  void run(std::function<void()> job);
  // A job that sends nothing back to the main thread (one that drains a queue of its own and
  // is waited for there): wait_idle and in_flight leave it out, so waiting for the pool's
  // results never waits for it. It still runs before the pool stops.
  void run_unawaited(std::function<void()> job);
  // Begins `job` on a lane thread of its own, or queues it for the lane when it is full.
  bool run_prompt(std::function<void()> job);
  void wait_idle();
  size_t in_flight() const { return in_flight_; }

 private:
  struct Job {
    std::function<void()> fn;
    bool awaited = true;
  };
  void enqueue(Job job);
  void worker();
  void prompt_worker();
  // Runs `job` with the lock released; then counts it done.
  void run_job(Job job, std::unique_lock<std::mutex>& lock);
  // Stopping, with nothing queued on either lane nor running: no job can queue another.
  bool drained() const;

  std::mutex mutex_;
  std::condition_variable cv_, idle_cv_;
  std::deque<Job> jobs_;
  std::vector<std::thread> threads_;
  std::deque<Job> prompt_jobs_;
  const unsigned prompt_limit_;
  unsigned prompt_threads_ = 0;  // running lane threads (detached; the destructor waits for them)
  std::condition_variable prompt_ended_;
  size_t running_ = 0;  // jobs running on either lane
  std::atomic<size_t> in_flight_{0};
  bool stopping_ = false;
};

// A value that arrives later on the main thread (a prompt's answer, a background result).
template <typename T>
class Future;

template <typename T>
struct FutureState {
  std::optional<T> value;
  bool done = false;
  std::function<void(std::optional<T>)> callback;
  ForegroundExecutor* executor = nullptr;
};

// Resolves its future once; a promise dropped unresolved resolves it with nothing.
template <typename T>
class Promise {
 public:
  explicit Promise(ForegroundExecutor& ex) : state_(std::make_shared<FutureState<T>>()) {
    state_->executor = &ex;
  }
  Promise(Promise&&) noexcept = default;
  Promise& operator=(Promise&&) noexcept = default;
  ~Promise() {
    if (state_) settle(std::nullopt);
  }
  Future<T> future() const;
  void resolve(T value) { settle(std::move(value)); }
  void abandon() { settle(std::nullopt); }
  bool settled() const { return !state_ || state_->done; }

 private:
  void settle(std::optional<T> v) {
    if (!state_ || state_->done) return;
    state_->done = true;
    state_->value = std::move(v);
    if (state_->callback) {
      auto s = state_;
      // Delivered from the executor, never inside the caller's stack.
      s->executor->post([s] {
        if (auto cb = std::move(s->callback)) cb(s->value);
      });
    }
    state_.reset();
  }
  std::shared_ptr<FutureState<T>> state_;
};

template <typename T>
class Future {
 public:
  Future() = default;
  explicit Future(std::shared_ptr<FutureState<T>> s) : state_(std::move(s)) {}
  bool ready() const { return state_ && state_->done; }
  // Runs `fn` on the main thread once the value is there; the returned task cancels it.
  Task then(std::function<void(std::optional<T>)> fn) {
    auto task = std::make_shared<TaskState>();
    auto s = state_;
    auto guarded = [task, fn = std::move(fn)](std::optional<T> v) {
      if (task->cancelled) return;
      fn(std::move(v));
      task->finished = true;
    };
    if (s->done) {
      s->executor->post([s, guarded] { guarded(s->value); });
    } else {
      s->callback = guarded;
    }
    return Task(task);
  }

 private:
  std::shared_ptr<FutureState<T>> state_;
};

template <typename T>
Future<T> Promise<T>::future() const {
  return Future<T>(state_);
}

}  // namespace kit

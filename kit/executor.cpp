#include "kit/executor.hpp"

#include <algorithm>
#include <system_error>

namespace kit {

void ForegroundExecutor::enqueue(Job job) {
  std::function<void()> waker;
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(job));
    waker = waker_;
  }
  posted_.notify_all();
  if (waker) waker();
}

void ForegroundExecutor::post(std::function<void()> fn) {
  enqueue({nullptr, std::move(fn)});
}

Task ForegroundExecutor::spawn(std::function<void()> fn) {
  auto state = std::make_shared<TaskState>();
  enqueue({state, std::move(fn)});
  return Task(state);
}

Task ForegroundExecutor::timer(Duration delay, std::function<void()> fn) {
  auto state = std::make_shared<TaskState>();
  std::function<void()> waker;
  {
    std::lock_guard lock(mutex_);
    timers_.push({clock_.now() + delay, seq_++, state, std::move(fn)});
    waker = waker_;
  }
  posted_.notify_all();
  if (waker) waker();
  return Task(state);
}

bool ForegroundExecutor::run_ready() {
  std::deque<Job> turn;
  {
    std::lock_guard lock(mutex_);
    auto now = clock_.now();
    // Due timers join the ready queue in deadline order.
    while (!timers_.empty() && timers_.top().deadline <= now) {
      auto t = timers_.top();
      timers_.pop();
      ready_.push_back({t.state, std::move(t.fn)});
    }
    turn.swap(ready_);
  }
  bool ran = false;
  while (!turn.empty()) {
    Job job = std::move(turn.front());
    turn.pop_front();
    if (job.state && job.state->cancelled) continue;
    ran = true;
    try {
      job.fn();
      if (job.state) job.state->finished = true;
    } catch (...) {
      // Work left over from this turn goes first in the next one.
      std::lock_guard lock(mutex_);
      ready_.insert(ready_.begin(), std::make_move_iterator(turn.begin()),
                    std::make_move_iterator(turn.end()));
      throw;
    }
  }
  return ran;
}

std::optional<Instant> ForegroundExecutor::next_deadline() const {
  std::lock_guard lock(mutex_);
  // Cancelled timers still count here; running them is a no-op.
  if (timers_.empty()) return std::nullopt;
  return timers_.top().deadline;
}

bool ForegroundExecutor::has_ready() const {
  std::lock_guard lock(mutex_);
  if (!ready_.empty()) return true;
  return !timers_.empty() && timers_.top().deadline <= clock_.now();
}

void ForegroundExecutor::wait(std::optional<Instant> deadline) {
  std::unique_lock lock(mutex_);
  auto posted = [this] { return !ready_.empty(); };
  if (!deadline) {
    posted_.wait(lock, posted);
    return;
  }
  // The deadline is on the executor's clock, which may be virtual: wait the distance in real
  // time.
  auto distance = *deadline - clock_.now();
  if (distance > std::chrono::steady_clock::duration::zero())
    posted_.wait_for(lock, distance, posted);
}

BackgroundExecutor::BackgroundExecutor(unsigned threads, unsigned prompt_threads)
    : prompt_limit_(std::max(prompt_threads, 1u)) {
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { worker(pool_); });
}

BackgroundExecutor::~BackgroundExecutor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  pool_.ready.notify_all();
  prompt_.ready.notify_all();
  // Every thread ends at the same point, once the executor is drained: after that no job is
  // left to start another lane thread.
  for (auto& t : threads_) t.join();
  std::vector<std::thread> lane;
  {
    std::lock_guard lock(mutex_);
    lane.swap(prompt_threads_);
  }
  for (auto& t : lane) t.join();
}

void BackgroundExecutor::run(std::function<void()> job) {
  enqueue(pool_, {std::move(job), true});
}

void BackgroundExecutor::run_unawaited(std::function<void()> job) {
  enqueue(pool_, {std::move(job), false});
}

bool BackgroundExecutor::run_prompt(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    // Free threads not yet claimed by the jobs queued before this one.
    if (prompt_free_ <= prompt_.jobs.size() && prompt_threads_.size() < prompt_limit_) {
      try {
        prompt_threads_.emplace_back([this] { worker(prompt_); });
      } catch (const std::system_error&) {
        if (prompt_threads_.empty()) return false;
      }
    }
    ++in_flight_;
    prompt_.jobs.push_back({std::move(job), true});
  }
  prompt_.ready.notify_one();
  return true;
}

void BackgroundExecutor::enqueue(Lane& lane, Job job) {
  {
    std::lock_guard lock(mutex_);
    if (job.awaited) ++in_flight_;
    lane.jobs.push_back(std::move(job));
  }
  lane.ready.notify_one();
}

void BackgroundExecutor::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_cv_.wait(lock, [this] { return in_flight_ == 0; });
}

bool BackgroundExecutor::drained() const {
  return stopping_ && running_ == 0 && pool_.jobs.empty() && prompt_.jobs.empty();
}

void BackgroundExecutor::worker(Lane& lane) {
  const bool prompt = &lane == &prompt_;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (prompt) ++prompt_free_;
    lane.ready.wait(lock, [&] { return !lane.jobs.empty() || drained(); });
    if (prompt) --prompt_free_;
    if (lane.jobs.empty()) return;
    Job job = std::move(lane.jobs.front());
    lane.jobs.pop_front();
    ++running_;
    lock.unlock();
    job.fn();
    // What the job holds goes before the lock is taken again: its destructors may queue work.
    job.fn = nullptr;
    lock.lock();
    --running_;
    if (job.awaited && --in_flight_ == 0) idle_cv_.notify_all();
    if (drained()) {
      // The last job of a stopping executor: the other lane's threads end too.
      pool_.ready.notify_all();
      prompt_.ready.notify_all();
    }
  }
}

}  // namespace kit

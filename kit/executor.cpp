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
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { worker(); });
}

BackgroundExecutor::~BackgroundExecutor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  // The pool's threads end once the executor is drained: no job is left then to start another
  // lane thread, and those still running only have to see the lane empty.
  for (auto& t : threads_) t.join();
  std::unique_lock lock(mutex_);
  prompt_ended_.wait(lock, [this] { return prompt_threads_ == 0; });
}

void BackgroundExecutor::run(std::function<void()> job) {
  enqueue({std::move(job), true});
}

void BackgroundExecutor::run_unawaited(std::function<void()> job) {
  enqueue({std::move(job), false});
}

void BackgroundExecutor::enqueue(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (job.awaited) ++in_flight_;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

bool BackgroundExecutor::run_prompt(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  // A lane thread takes every job queued before it sees the lane empty (both under the lock):
  // past the limit, a running one takes this job too.
  if (prompt_threads_ < prompt_limit_) {
    try {
      std::thread([this] { prompt_worker(); }).detach();
      ++prompt_threads_;
    } catch (const std::system_error&) {
      if (prompt_threads_ == 0) return false;
    }
  }
  ++in_flight_;
  prompt_jobs_.push_back({std::move(job), true});
  return true;
}

void BackgroundExecutor::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_cv_.wait(lock, [this] { return in_flight_ == 0; });
}

bool BackgroundExecutor::drained() const {
  return stopping_ && running_ == 0 && jobs_.empty() && prompt_jobs_.empty();
}

void BackgroundExecutor::run_job(Job job, std::unique_lock<std::mutex>& lock) {
  ++running_;
  lock.unlock();
  job.fn();
  // What the job holds goes before the lock is taken again: its destructors may queue work.
  job.fn = nullptr;
  lock.lock();
  --running_;
  if (job.awaited && --in_flight_ == 0) idle_cv_.notify_all();
  // The last job of a stopping executor: the pool's threads end.
  if (drained()) cv_.notify_all();
}

void BackgroundExecutor::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return !jobs_.empty() || drained(); });
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    run_job(std::move(job), lock);
  }
}

void BackgroundExecutor::prompt_worker() {
  std::unique_lock lock(mutex_);
  while (!prompt_jobs_.empty()) {
    Job job = std::move(prompt_jobs_.front());
    prompt_jobs_.pop_front();
    run_job(std::move(job), lock);
  }
  --prompt_threads_;
  // Notified under the lock: the destructor cannot return, and take the executor with it,
  // before this thread has let go of the lock.
  prompt_ended_.notify_all();
}

}  // namespace kit

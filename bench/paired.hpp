#pragma once
// Measuring a piece of work against its baseline by turns, so that both see the same load on a
// shared machine, and reporting the medians and their ratio as the benchmark's counters.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include <benchmark/benchmark.h>

namespace ulv_bench {

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Wall-clock microseconds.
inline double wall_us() {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// CPU microseconds of the calling thread.
inline double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Runs `measured` then `baseline` once per iteration and sets the counters "measured_us",
// "baseline_us" (medians by `clock`), "ratio" (of those medians) and "turn_ratio" (the median
// of each iteration's own ratio, which holds when the machine's speed changes from one
// iteration to the next and would sway either median alone). `settle`, untimed between the
// two, lets work that `measured` left running in the background end before the baseline
// starts.
inline void paired(benchmark::State& state, const std::function<void()>& measured,
                   const std::function<void()>& baseline, double (*clock)() = wall_us,
                   const std::function<void()>& settle = {}) {
  std::vector<double> a, b;
  for (auto _ : state) {
    double t0 = clock();
    measured();
    const double t1 = clock();
    // The baseline's clock starts after the settling, which neither side is charged for.
    double start = t1;
    if (settle) {
      state.PauseTiming();
      settle();
      state.ResumeTiming();
      start = clock();
    }
    baseline();
    double t2 = clock();
    a.push_back(t1 - t0);
    b.push_back(t2 - start);
  }
  state.counters["measured_us"] = median(a);
  state.counters["baseline_us"] = median(b);
  state.counters["ratio"] = median(b) > 0 ? median(a) / median(b) : 0;
  std::vector<double> turns;
  for (size_t i = 0; i < a.size(); ++i) {
    if (b[i] > 0) turns.push_back(a[i] / b[i]);
  }
  state.counters["turn_ratio"] = median(turns);
}

}  // namespace ulv_bench

// The desktop API client's cost over a bare libcurl loop: 2,000 sequential
// reads of one cell from the real server, through ApiClient::get_cell and
// through one reused curl handle that only collects the body. Prints the ratio
// of the two (target: at most 1.3); the exit status is 1 when the target is
// missed.

#include <curl/curl.h>
#include <stdlib.h>

#include <filesystem>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_server.hpp"
#include "bench/targets.hpp"
#include "server/src/http/server.hpp"
#include "src/api/client.hpp"

namespace {

constexpr int kCalls = 2000;

struct Fixture {
  std::string url;
  ulvane::api::Uuid cell_id = ulvane::api::Uuid::generate_v4();

  Fixture() {
    url = ulv_bench::start_bench_server();
    ulvane::api::CellRecord cell;
    cell.id = cell_id;
    cell.content = "A cell of ordinary length, with **some** Markdown and a "
                   "[link](ulvane://cell/x).";
    cell.tags = {"bench"};
    auto client = ulvane::api::ApiClient::create(url);
    if (!client || !client->save_cell_records({cell}))
      throw std::runtime_error("cannot save");
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

size_t collect(char *data, size_t size, size_t count, void *user) {
  static_cast<std::string *>(user)->append(data, size * count);
  return size * count;
}

void BM_BareCurlGetCell(benchmark::State &state) {
  const std::string url = fmt::format("{}/api/v1/cells/{}", fixture().url,
                                      fixture().cell_id.to_string());
  CURL *curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    body.clear();
    if (curl_easy_perform(curl) != CURLE_OK)
      state.SkipWithError("request failed");
    benchmark::DoNotOptimize(body);
  }
  curl_easy_cleanup(curl);
}

void BM_ApiClientGetCell(benchmark::State &state) {
  auto client = *ulvane::api::ApiClient::create(fixture().url);
  for (auto _ : state) {
    auto cell = client.get_cell(fixture().cell_id);
    if (!cell || !*cell)
      state.SkipWithError("get_cell failed");
    benchmark::DoNotOptimize(cell);
  }
}

BENCHMARK(BM_BareCurlGetCell)
    ->Iterations(kCalls)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApiClientGetCell)
    ->Iterations(kCalls)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  fixture();
  ulv_bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // The exit status tells whether the target was met; a side that did not run misses it.
  ulv_bench::Targets targets;
  targets.time_ratio_at_most(reporter, "BM_ApiClientGetCell", "BM_BareCurlGetCell",
                             "get_cell through ApiClient / bare libcurl", 1.3);
  return targets.exit_code();
}

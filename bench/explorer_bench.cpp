// The explorer's parts on demand: ExplorerSteps::view of one part of a
// session of 20,000 insertions, one line each at order 2 (random keys), as
// the playground shows a part. A part is rebuilt from the latest copy of the
// tree kept before its step, so the first step and the last should cost
// alike, and neither the whole session's replay.
//
// Benchmarks (Arg: the step, from 1; 20,000 is the last):
//   view_first_part   the step's first part, its descent's first node
//   view_last_part    the step's last part, the tree as the step left it
// Run it on a core of its own:
//   taskset -c 3 build/release/bench/explorer_bench
//     --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "explorer_steps.h"

namespace {

constexpr int64_t kKeys = 20000;

const ExplorerSteps &session() {
  static const std::unique_ptr<ExplorerSteps> steps = [] {
    auto made = std::make_unique<ExplorerSteps>(2, 64, "bench");
    std::mt19937_64 random(1);
    ExplorerStatus status;
    for (int64_t i = 0; i < kKeys; ++i) {
      made->run_line("insert " + std::to_string(random() % 1000000000),
                     &status);
    }
    return made;
  }();
  return *steps;
}

void view_first_part(benchmark::State &state) {
  const ExplorerSteps &steps = session();
  for (auto _ : state) {
    benchmark::DoNotOptimize(steps.view(state.range(0), 0));
  }
}

void view_last_part(benchmark::State &state) {
  const ExplorerSteps &steps = session();
  const int64_t step = state.range(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(steps.view(step, steps.parts(step) - 1));
  }
}

BENCHMARK(view_first_part)->Arg(1)->Arg(kKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(view_last_part)->Arg(1)->Arg(kKeys)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

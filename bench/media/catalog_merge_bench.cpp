// Merging a catalog patch: ours next to the plain reading of the merge (a linear search of the
// target per patch key), for a patch that replaces, removes and adds as many keys as the target
// holds. The plain reading is quadratic, so it runs only up to 16k keys.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>

#include "base/json.hpp"
#include "media/catalog.hpp"
#include "support/reference_merge_patch.hpp"

namespace {

using namespace vellora;

struct Input {
  json::Value target = json::Value::object();
  json::Value patch = json::Value::object();
};

Input make_input(std::size_t n) {
  Input in;
  for (std::size_t i = 0; i < n; ++i) {
    in.target.add_member(fmt::format("rendition{}", i), fmt::format("value{}", i));
    in.patch.add_member(fmt::format("rendition{}", (i * 7919) % n),
                        i % 3 == 0 ? json::Value() : json::Value(i));
    in.patch.add_member(fmt::format("added{}", i), i);
  }
  return in;
}

template <class Merge>
void run(benchmark::State& state, Merge merge) {
  const Input in = make_input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    json::Value target = in.target;
    state.ResumeTiming();
    benchmark::DoNotOptimize(merge(std::move(target), in.patch));
  }
  state.SetComplexityN(state.range(0));
}

void BM_MergeOurs(benchmark::State& state) {
  run(state,
      [](json::Value t, const json::Value& p) { return media::merge_patch(std::move(t), p); });
}

void BM_MergeLinearSearch(benchmark::State& state) {
  run(state, [](json::Value t, const json::Value& p) {
    return vellora::testing::reference_merge_patch(std::move(t), p);
  });
}

}  // namespace

BENCHMARK(BM_MergeOurs)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 18)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeLinearSearch)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 14)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

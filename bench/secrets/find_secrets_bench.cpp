// Time to search one screenful of recognised code and terminal text for secrets (about 2,000
// words). The aim is well under 2 ms per screen on one core.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "redact/mask.hpp"
#include "secrets/detector.hpp"
#include "secrets/fixtures.hpp"

namespace {

using vellora::secrets::fixtures::cat;

std::vector<vellora::reading::TextLine> screenful() {
  const std::vector<std::string> sample = {
      "const auto value = compute(first, second); // keep the old order here",
      "for (size_t i = 0; i < lines.size(); ++i) { total += lines[i].size(); }",
      "if (config.db.password == nullptr) return Error(\"no password configured\");",
      "$ git commit -m 'Fix the build on the release branch' --signoff",
      "drwxr-xr-x  2 root root  4096 Dec 17 04:11 build -> /srv/app/build/output",
      "export PATH=/usr/local/bin:$PATH DATABASE_URL=postgres://app:s3cr3tPw@db.local:5432/app",
      "curl -H 'Authorization: Bearer abcdefgh12345678' https://api.example.com/v1/items?page=2",
      "  password: hunter22      # changed on the 3rd, ask ops before rotating it",
      "TOKEN=" + cat({"gh", "p_", "Q7vR2mX9pL4sK8nB3tW6aB3dE5fGhJkL"}) +
          " ./deploy.sh --env staging",
      "2026-12-17T04:11:02Z INFO request id=4f9c2e7b1d4f6a8c status=200 duration=12ms "
      "path=/v1/items",
      "card 4111 1111 1111 1111 expires 12/29 and the reference number is 1234567",
      "def handler(event, context): return {'statusCode': 200, 'body': json.dumps(event)}",
      "   at com.example.app.Service.process(Service.java:214) in thread main-worker-7",
      "SELECT id, name, email FROM users WHERE created_at > NOW() - INTERVAL '7 days';",
  };
  std::vector<vellora::reading::TextLine> lines;
  size_t words = 0;
  for (uint32_t row = 0; words < 2000; ++row) {
    auto line = vellora::secrets::fixtures::grid_line(sample[row % sample.size()], row);
    words += line.size();
    lines.push_back(std::move(line));
  }
  return lines;
}

void BM_find_secrets_screen(benchmark::State& state) {
  const auto lines = screenful();
  benchmark::DoNotOptimize(vellora::secrets::find_secrets(lines));  // compiles the patterns
  for (auto _ : state)
    benchmark::DoNotOptimize(vellora::secrets::find_secrets(lines));
  size_t words = 0;
  for (const auto& l : lines)
    words += l.size();
  state.counters["words"] = static_cast<double>(words);
}
BENCHMARK(BM_find_secrets_screen)->Unit(benchmark::kMillisecond);

void BM_mask_secrets_screen(benchmark::State& state) {
  const auto lines = screenful();
  for (auto _ : state) {
    auto copy = lines;
    benchmark::DoNotOptimize(vellora::redact::mask_secrets(copy));
  }
}
BENCHMARK(BM_mask_secrets_screen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

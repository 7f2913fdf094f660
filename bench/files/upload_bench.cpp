// Uploading a file of the 200 MB limit over loopback: throughput, and the process's peak
// memory, which must stay near one part (the part buffer and the copy its request carries)
// however large the file is. The service runs as its own process so that what it keeps of the
// requests does not count here. Measure the release build: the sanitizer build keeps freed
// memory in quarantine (ASAN_OPTIONS=quarantine_size_mb=0 shows the real figure there).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "base/async.hpp"
#include "files/upload.hpp"
#include "support/curl_transport.hpp"

namespace {

using namespace vellora;

constexpr std::uint64_t kPart = 5'242'880;

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The loopback service program, answering every step of an upload.
class ServiceProcess {
 public:
  explicit ServiceProcess(const std::filesystem::path& folder) {
    const auto script = folder / "script.json";
    std::ofstream(script) << R"([
      {"method":"POST","path":"/api/sessions/s1/files","status":201,
       "body":{"id":"f1","part_size":)"
                          << kPart << R"(}},
      {"method":"PUT","path":"/api/sessions/s1/files/f1/part","body":{"etag":"e"}},
      {"method":"POST","path":"/api/sessions/s1/files/f1/complete",
       "body":{"id":"f1","name":"big.bin","size":1,"kind":"application/octet-stream",
               "status":"ready","created_at":1,"downloads":0}}])";
    int out[2];
    if (::pipe(out) != 0)
      throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::execl(VELLORA_FAKE_SERVICE, VELLORA_FAKE_SERVICE, "--port", "0", "--script", script.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* from = ::fdopen(out[0], "r");
    char line[256] = {};
    if (std::fgets(line, sizeof line, from) == nullptr)
      throw std::runtime_error("the fake service did not start");
    std::fclose(from);
    std::string text(line);
    base_ = text.substr(text.find("http://"));
    while (!base_.empty() && (base_.back() == '\n' || base_.back() == '\r'))
      base_.pop_back();
  }
  ~ServiceProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& base() const { return base_; }

 private:
  pid_t pid_ = -1;
  std::string base_;
};

void UploadAtTheLimit(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vellora-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path folder = pattern;
  const auto path = folder / "big.bin";
  std::ofstream(path).flush();
  std::filesystem::resize_file(path, files::kUploadLimit);
  {
    ServiceProcess service(folder);
    async::Runtime runtime(2);
    const long before = peak_rss_kib();
    for (auto _ : state) {
      auto context = api::make_api_context(vellora::testing::curl_transport(), service.base());
      auto shared = runtime.block_on(
          files::upload_session_file(context, files::LiveTarget{"s1", "host"},
                                     files::look_at(path.string()), "bench", nullptr));
      benchmark::DoNotOptimize(shared);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files::kUploadLimit));
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
    state.counters["part_MiB"] = static_cast<double>(kPart) / (1024.0 * 1024.0);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(UploadAtTheLimit)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

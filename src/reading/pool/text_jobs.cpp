/*
 * Wraps a text reading as a pool job and gives the caller a one-shot receiver for its outcome. The
 * worker calls read() and then either answer() or fail(), so the lines wait inside the job between
 * the calls.
 */
#include "reading/pool/text_jobs.hpp"

#include <optional>
#include <utility>

namespace vellora::reading {

namespace {

class TextJob final : public PoolJob {
 public:
  TextJob(GreyImage image, Rect region, async::OneshotSender<TextOutcome> done)
      : PoolJob("text", region), image_(std::move(image)), done_(std::move(done)) {}

  void read(ReadingEngine& engine, const PoolWork& work) override {
    lines_.emplace(work.read_text(engine, image_.data(), image_.width, region));
  }
  // `lines_` is set only once read() has returned normally; after a throw the worker calls fail()
  // instead.
  void answer() override { done_.send(std::move(*lines_)); }
  void fail(Error error) override { done_.send(std::move(error)); }

 private:
  GreyImage image_;
  async::OneshotSender<TextOutcome> done_;
  std::optional<std::vector<TextLine>> lines_;
};

}  // namespace

async::OneshotReceiver<TextOutcome> submit_text_job(const ReadingPool& pool, GreyImage image,
                                                    Rect region) {
  auto [done, receiver] = async::oneshot<TextOutcome>();
  // With no pool nothing is queued and `done` goes out of scope unsent.
  if (!pool)
    return std::move(receiver);
  submit_job(pool, JobPriority::ordinary,
             std::make_unique<TextJob>(std::move(image), region, std::move(done)));
  return std::move(receiver);
}

std::vector<async::OneshotReceiver<TextOutcome>> submit_text_jobs(
    const ReadingPool& pool, const GreyImage& image, const std::vector<Rect>& regions) {
  std::vector<async::OneshotReceiver<TextOutcome>> out;
  out.reserve(regions.size());
  // Receivers keep the order of `regions`, though several workers may finish the jobs in another
  // order.
  for (const Rect& region : regions)
    out.push_back(submit_text_job(pool, image, region));
  return out;
}

}  // namespace vellora::reading

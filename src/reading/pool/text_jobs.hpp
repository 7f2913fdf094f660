#pragma once
// Text jobs: regions of a sample read for the text track, as ordinary jobs of the reading pool.
#include <vector>

#include "base/async.hpp"
#include "base/expected.hpp"
#include "reading/pool/pool.hpp"
#include "reading/types.hpp"

namespace vellora::reading {

using TextOutcome = Expected<std::vector<TextLine>>;

// The outcome arrives on the receiver; a job dropped unread closes it without a value.
async::OneshotReceiver<TextOutcome> submit_text_job(const ReadingPool& pool, GreyImage image,
                                                    Rect region);
std::vector<async::OneshotReceiver<TextOutcome>> submit_text_jobs(const ReadingPool& pool,
                                                                  const GreyImage& image,
                                                                  const std::vector<Rect>& regions);

}  // namespace vellora::reading

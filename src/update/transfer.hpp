#pragma once
// One GET of the updater: the feed or the download, with a callback per received chunk. Only
// http and https are followed, redirects included; certificates are checked against the system
// store.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/async.hpp"

namespace vellora::update {

struct Fetched {
  long status = 0;
  // The status line's reason phrase ("Not Found"); the usual one when the line had none.
  std::string reason;
  std::string body;
};

// Called before each received chunk joins the body: the chunk's length and the size the answer
// announced in Content-Length, if it did.
using OnChunk = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

// Blocks. Throws vellora::Error with curl's reason when nothing could be fetched.
Fetched fetch(const std::string& url, const OnChunk& on_chunk = {},
              const std::atomic<bool>* cancelled = nullptr);

// The same off the runtime's threads: a download may take minutes. Cancelling the wait aborts
// the transfer.
async::Task<Fetched> fetch_async(std::string url, OnChunk on_chunk = {});

}  // namespace vellora::update

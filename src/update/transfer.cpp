/*
 * Fetches an address with libcurl into memory, reporting each piece and stopping on request. fetch
 * blocks its thread: curl calls the header, body and progress functions during curl_easy_perform,
 * and they share one Transfer on fetch's stack. fetch_async runs the same call on a small pool so
 * that a coroutine can await it. An HTTP error status is an ordinary result for the caller to
 * judge; a transfer that cannot be started or completed throws.
 */
#include "update/transfer.hpp"

#include <curl/curl.h>

#include <boost/asio/thread_pool.hpp>

#include <charconv>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "api/address.hpp"
#include "api/status.hpp"
#include "base/async/blocking.hpp"
#include "base/error.hpp"

namespace vellora::update {

namespace asio = boost::asio;

namespace {

// Never destroyed: a transfer may still run while the process exits.
asio::thread_pool& transfer_pool() {
  static auto* pool = new asio::thread_pool(2);
  return *pool;
}

// The state handed to curl's callbacks. on_chunk and cancelled are borrowed and must outlive the
// transfer; total is the length the current answer announced, empty when it announced none that
// reads.
struct Transfer {
  const OnChunk* on_chunk = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  std::optional<std::uint64_t> total;
  std::string reason;
  std::string body;
};

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' '))
    s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ')
    s.remove_prefix(1);
  return s;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.substr(0, 5) == "HTTP/") {
    // A new answer (after a redirect or an interim answer): start over.
    t->total.reset();
    t->reason.clear();
    // The reason is what follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found". A
    // status line without such text leaves it empty.
    const auto first = line.find(' ');
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second != std::string_view::npos)
      t->reason = std::string(trimmed(line.substr(second + 1)));
  } else if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
    const std::string_view value = trimmed(line.substr(15));
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The whole value must be a number: "12x" clears total instead of leaving 12.
    if (ec == std::errc() && end == value.data() + value.size())
      t->total = n;
    else
      t->total.reset();
  }
  // Returning anything but the full size would make curl abort the transfer.
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  // The pointer is tested first, then the function itself, since calling an empty std::function
  // throws.
  if (t->on_chunk && *t->on_chunk)
    (*t->on_chunk)(length, t->total);
  t->body.append(data, length);
  return length;
}

// A non-zero result makes curl end the transfer with an error, which fetch then throws like other
// failures.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->cancelled != nullptr && t->cancelled->load() ? 1 : 0;
}

}  // namespace

Fetched fetch(const std::string& url, const OnChunk& on_chunk, const std::atomic<bool>* cancelled) {
  // The feed and the download travel in the clear only to a loopback host, and a redirect never
  // leaves TLS: a feed read in the clear could offer an older signed build.
  if (!api::transport_allowed(url)) {
    throw Error("plain http is only used with a loopback host")
        .context("the update could not be fetched");
  }
  const bool clear_text = api::is_clear_text(url);
  static std::once_flag once;
  // curl's global setup has to precede the first handle; call_once keeps two pool threads from
  // running it together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl)
    throw Error("couldn't start a transfer");
  Transfer t{&on_chunk, cancelled, std::nullopt, {}, {}};
  char error[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, clear_text ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
  // A transfer that moves less than a byte a second for a minute has stalled.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  // Keeps curl from using signals for its timeouts, which do not mix with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "vellora-updater");
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // curl leaves the progress function off by default; without this line cancelled would not be
  // looked at.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    const std::string reason = error[0] != '\0' ? error : curl_easy_strerror(rc);
    // The address may carry a signed query; only its reason is told.
    throw Error(reason).context("the update could not be fetched");
  }
  Fetched fetched;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &fetched.status);
  // HTTP/2 answers carry no reason text, so a phrase looked up by status stands in for it.
  fetched.reason = t.reason.empty() ? std::string(api::reason_phrase(fetched.status)) : t.reason;
  fetched.body = std::move(t.body);
  return fetched;
}

async::Task<Fetched> fetch_async(std::string url, OnChunk on_chunk) {
  // The work owns url and on_chunk because fetch takes them by reference while it runs on the
  // pool.
  auto work = [url = std::move(url), on_chunk = std::move(on_chunk)](
                  const std::atomic<bool>& cancelled) { return fetch(url, on_chunk, &cancelled); };
  auto fetched = async::run_blocking(transfer_pool(), std::move(work));
  co_return co_await std::move(fetched);
}

}  // namespace vellora::update

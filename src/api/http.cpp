#include "api/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cctype>
#include <exception>
#include <mutex>

#include "api/address.hpp"
#include "base/async/blocking.hpp"
#include "base/error.hpp"
#include "base/unicode.hpp"

namespace vellora::api {

namespace asio = boost::asio;

namespace {

constexpr long max_redirects = 10;
// Enough threads that requests waiting on a slow service do not hold up other commands.
constexpr std::size_t pool_threads = 16;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Never destroyed: its threads may still be inside a request while the process exits.
asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(pool_threads);
  return *pool;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

struct Transfer {
  Reply reply;
  bool head_done = false;
  const std::atomic<bool>* cancelled = nullptr;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->reply.body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim 1xx): only the last one counts.
    transfer->reply.headers.clear();
    transfer->head_done = false;
    return line.size();
  }
  const auto text = trim_blanks(line);
  if (text.empty()) {
    transfer->head_done = true;
    return line.size();
  }
  const auto colon = text.find(':');
  if (colon != std::string_view::npos) {
    transfer->reply.headers.emplace_back(
        lower(text.substr(0, colon)), unicode::sanitize_utf8(trim_blanks(text.substr(colon + 1))));
  }
  return line.size();
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<Transfer*>(user);
  return transfer->cancelled && transfer->cancelled->load() ? 1 : 0;
}

// The reasons for a failed transfer, the time-out named where there was one.
std::vector<std::string> failure_reasons(CURLcode code, const char* detail) {
  std::vector<std::string> reasons;
  if (code == CURLE_OPERATION_TIMEDOUT)
    reasons.emplace_back("operation timed out");
  reasons.emplace_back(detail && *detail ? detail : curl_easy_strerror(code));
  return reasons;
}

struct CurlHeaders {
  curl_slist* list = nullptr;
  ~CurlHeaders() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    auto* next = curl_slist_append(list, line.c_str());
    if (!next)
      throw std::bad_alloc();
    list = next;
  }
};

}  // namespace

std::string_view method_name(Method method) {
  switch (method) {
    case Method::get:
      return "GET";
    case Method::put:
      return "PUT";
    case Method::post:
      return "POST";
    case Method::del:
      return "DELETE";
  }
  return "GET";
}

std::optional<std::string_view> Reply::header(std::string_view name) const {
  const auto wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted)
      return value;
  }
  return std::nullopt;
}

struct HttpClient::Impl {
  Limits limits;
  std::mutex mutex;
  // One idle easy handle kept between requests: it holds this client's open connections.
  CURL* idle = nullptr;

  ~Impl() {
    if (idle)
      curl_easy_cleanup(idle);
  }

  CURL* take() {
    {
      std::lock_guard lock(mutex);
      if (idle)
        return std::exchange(idle, nullptr);
    }
    global_init();
    CURL* handle = curl_easy_init();
    if (!handle)
      throw Error("couldn't create an HTTP client");
    return handle;
  }

  Reply perform(const Request& request, const std::atomic<bool>* cancelled);

  void give_back(CURL* handle) {
    curl_easy_reset(handle);
    std::lock_guard lock(mutex);
    if (!idle) {
      idle = handle;
      handle = nullptr;
    }
    if (handle)
      curl_easy_cleanup(handle);
  }
};

HttpClient::HttpClient(Limits limits) : impl_(std::make_shared<Impl>()) {
  impl_->limits = limits;
}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Reply HttpClient::Impl::perform(const Request& request, const std::atomic<bool>* cancelled) {
  const auto sending = fmt::format("error sending request for url ({})", request.url);
  const auto scheme = lower(std::string_view(request.url).substr(0, 8));
  const bool clear_text = scheme.starts_with("http://");
  if (!clear_text && !scheme.starts_with("https://")) {
    throw Error({sending, "not an absolute http or https address"});
  }
  if (!transport_allowed(request.url)) {
    throw Error({sending, "plain http is only used with a loopback host"});
  }

  CURL* handle = take();
  struct Return {
    Impl& impl;
    CURL* handle;
    ~Return() { impl.give_back(handle); }
  } returned{*this, handle};

  Transfer transfer;
  transfer.cancelled = cancelled;
  char detail[CURL_ERROR_SIZE] = {};
  CurlHeaders headers;
  // Large bodies must not wait for a "100 Continue" that many servers never send.
  headers.add("Expect:");
  if (request.bearer)
    headers.add("Authorization: Bearer " + *request.bearer);
  if (request.content_type) {
    headers.add("Content-Type: " + *request.content_type);
  } else {
    headers.add("Content-Type:");
  }

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, clear_text ? "http,https" : "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, max_redirects);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

  switch (request.method) {
    case Method::get:
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
      break;
    case Method::post:
    case Method::put:
    case Method::del:
      if (request.method != Method::post) {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method_name(request.method).data());
      }
      if (request.body || request.method == Method::post) {
        const std::string_view body = request.body ? std::string_view(*request.body) : "";
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
      }
      break;
  }

  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  char* effective = nullptr;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
  transfer.reply.status = status;
  transfer.reply.url = effective ? effective : request.url;

  if (code == CURLE_ABORTED_BY_CALLBACK) {
    // Cancelled by the caller: reported the way every cancelled wait is.
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  if (code != CURLE_OK) {
    auto reasons = failure_reasons(code, detail);
    if (!transfer.head_done || status == 0) {
      reasons.insert(reasons.begin(), sending);
      throw Error(std::move(reasons));
    }
    // The head arrived: the reply stands and only its body is lost.
    std::string text = "error reading a body from connection";
    for (const auto& reason : reasons)
      text += ": " + reason;
    transfer.reply.body_error = std::move(text);
  }
  return std::move(transfer.reply);
}

Reply HttpClient::perform(const Request& request, const std::atomic<bool>* cancelled) {
  return impl_->perform(request, cancelled);
}

asio::awaitable<Reply> HttpClient::send(Request request) {
  auto work = [impl = impl_, request = std::move(request)](const std::atomic<bool>& cancelled) {
    return impl->perform(request, &cancelled);
  };
  auto reply = async::run_blocking(blocking_pool(), std::move(work));
  co_return co_await std::move(reply);
}

}  // namespace vellora::api

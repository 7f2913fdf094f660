#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <new>
#include <optional>

#include "base/unicode.hpp"
#include "platform/http/address.hpp"
#include "platform/http/curl.hpp"
#include "platform/http/curl_loop.hpp"

namespace vellora::platform::http::curl {

namespace {

using http::Failure;
using http::Head;
using http::is_loopback_host;
using http::Limits;
using http::Method;
using http::method_name;
using http::Receiver;
using http::Request;
using http::shown;

namespace asio = boost::asio;

constexpr int kMaxRedirects = 10;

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

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t mib = 1024 * 1024;
  if (bytes % mib == 0)
    return fmt::format("{} MiB", bytes / mib);
  return fmt::format("{} bytes", bytes);
}

struct CurlHeaders {
  curl_slist* list = nullptr;
  CurlHeaders() = default;
  CurlHeaders(const CurlHeaders&) = delete;
  CurlHeaders& operator=(const CurlHeaders&) = delete;
  ~CurlHeaders() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    auto* next = curl_slist_append(list, line.c_str());
    if (!next)
      throw std::bad_alloc();
    list = next;
  }
};

// An address as libcurl parses it: what is checked is exactly what it connects to.
class Address {
 public:
  Address() : handle_(curl_url()) {
    if (!handle_)
      throw std::bad_alloc();
  }
  Address(const Address&) = delete;
  Address& operator=(const Address&) = delete;
  ~Address() { curl_url_cleanup(handle_); }

  // False when `url` is not an absolute address of a scheme libcurl knows.
  bool set(const std::string& url) {
    return curl_url_set(handle_, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  }

  std::string part(CURLUPart which, unsigned flags = 0) const {
    char* value = nullptr;
    if (curl_url_get(handle_, which, &value, flags) != CURLUE_OK || !value)
      return {};
    std::string out(value);
    curl_free(value);
    return out;
  }
  std::string scheme() const { return lower(part(CURLUPART_SCHEME)); }
  std::string origin() const {
    return scheme() + "://" + lower(part(CURLUPART_HOST)) + ":" +
           part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  }
  std::string text() const { return part(CURLUPART_URL); }
  CURLU* handle() const { return handle_; }

 private:
  CURLU* handle_;
};

// Why `address` may not be contacted, or nothing when it may.
std::optional<std::string> refusal(const Address& address) {
  const auto scheme = address.scheme();
  if (scheme == "https")
    return std::nullopt;
  if (scheme != "http")
    return "not an absolute http or https address";
  if (!is_loopback_host(address.part(CURLUPART_HOST)))
    return "plain http is only used with a loopback host";
  return std::nullopt;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

using Clock = std::chrono::steady_clock;

// Whether `value` may go into a header line: a line break or NUL would end the line early and
// let whatever follows shape the request.
bool fits_a_header(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string seconds_text(std::chrono::milliseconds span) {
  if (span.count() % 1000 == 0)
    return fmt::format("{} s", span.count() / 1000);
  return fmt::format("{} ms", span.count());
}

class CurlClient;

// One request, from its first hop to the end of the last reply, driven by the loop's thread.
class Transfer final : public Job {
 public:
  Transfer(std::shared_ptr<CurlClient> client, Limits limits, Request request, Receiver receiver,
           http::Client::Done done)
      : client_(std::move(client)),
        limits_(limits),
        request_(std::move(request)),
        receiver_(std::move(receiver)),
        done_(std::move(done)) {}
  ~Transfer() override {
    if (handle_)
      curl_easy_cleanup(handle_);
  }

  void stop() {
    stopped_.store(true);
    Loop::instance().wake();
  }

  CURL* begin() override;
  CURL* ended(CURLcode code) override;
  bool due(Clock::time_point now) override;
  void halt() override;

 private:
  friend size_t on_header(char*, size_t, size_t, void*);
  friend size_t on_body(char*, size_t, size_t, void*);
  friend int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  CURL* next_hop();
  void finish_head();
  void finish(Outcome outcome);
  void fail(std::exception_ptr failure) { finish(Outcome{{}, std::move(failure)}); }

  std::shared_ptr<CurlClient> client_;
  Limits limits_;
  Request request_;
  Receiver receiver_;
  http::Client::Done done_;
  std::atomic<bool> stopped_{false};
  bool finished_ = false;

  Address address_;
  std::string origin_;
  bool bound_to_origin_ = false;
  Method method_ = Method::get;
  bool with_body_ = false;
  int redirects_ = 0;
  CURL* handle_ = nullptr;
  std::optional<CurlHeaders> headers_;
  char detail_[CURL_ERROR_SIZE] = {};
  // When the request went out whole: the whole reply is due `limits_.reply` later.
  std::optional<Clock::time_point> sent_;

  // The hop under way.
  Head head_;
  // The reply that arrived is the one the request ends with, not a redirect to follow.
  bool final_ = false;
  // The receiver has the head.
  bool delivered_ = false;
  std::uint64_t taken_ = 0;
  // What a receiver threw, or the body limit's failure: the end of the transfer.
  std::exception_ptr thrown_;
};

class CurlClient final : public http::Client {
 public:
  explicit CurlClient(Limits limits) : limits_(limits), share_(curl_share_init()) {
    if (!share_)
      throw std::bad_alloc();
    // Connections stay with this client's requests.
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;
  ~CurlClient() override {
    // Its connections are closed by the loop, which is the only thread that uses them.
    Loop::instance().later([share = share_] { curl_share_cleanup(share); });
  }

  std::function<void()> start(Request request, Receiver receiver, Done done) override {
    auto self = std::static_pointer_cast<CurlClient>(shared_from_this());
    auto transfer = std::make_shared<Transfer>(std::move(self), limits_, std::move(request),
                                               std::move(receiver), std::move(done));
    Loop::instance().add(transfer);
    return [weak = std::weak_ptr<Transfer>(transfer)] {
      if (auto running = weak.lock())
        running->stop();
    };
  }

  CURLSH* share() const { return share_; }

 private:
  Limits limits_;
  CURLSH* share_;
};

void Transfer::finish(Outcome outcome) {
  if (finished_)
    return;
  finished_ = true;
  if (handle_) {
    curl_easy_cleanup(handle_);
    handle_ = nullptr;
  }
  headers_.reset();
  auto done = std::move(done_);
  done(std::move(outcome));
}

void Transfer::finish_head() {
  char* effective = nullptr;
  curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective)
    head_.url = effective;
  final_ = !(is_redirect(head_.status) && head_.header("location"));
  if (!final_)
    return;
  // The head goes to the receiver even when the announced body is over the limit: the service
  // answered, and only its body is lost.
  delivered_ = true;
  if (receiver_.on_head)
    receiver_.on_head(head_);
  const auto limit = request_.body_limit;
  if (limit && head_.length && *head_.length > *limit) {
    throw Failure({fmt::format("the reply body is larger than {}", size_text(*limit))}, true);
  }
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  try {
    if (line.starts_with("HTTP/")) {
      // A new reply (an interim 1xx before the real one): only the last one counts.
      hop->head_ = Head{};
      const auto first = line.find(' ');
      if (first != std::string_view::npos) {
        const auto code = line.substr(first + 1, 3);
        std::from_chars(code.data(), code.data() + code.size(), hop->head_.status);
      }
      const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
      if (second != std::string_view::npos)
        hop->head_.reason = unicode::peer_text(trim_blanks(line.substr(second + 1)));
      return line.size();
    }
    const auto text = trim_blanks(line);
    if (text.empty()) {
      // An interim reply ("100 Continue") is followed by the real one.
      if (hop->head_.status < 100 || hop->head_.status >= 200)
        hop->finish_head();
      return line.size();
    }
    const auto colon = text.find(':');
    if (colon != std::string_view::npos) {
      auto name = lower(trim_blanks(text.substr(0, colon)));
      const auto value = trim_blanks(text.substr(colon + 1));
      if (name == "content-length") {
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        hop->head_.length = ec == std::errc() && end == value.data() + value.size()
                                ? std::optional<std::uint64_t>(n)
                                : std::nullopt;
      }
      hop->head_.headers.emplace_back(std::move(name), unicode::sanitize_utf8(value));
    }
  } catch (...) {
    hop->thrown_ = std::current_exception();
    return 0;
  }
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Transfer*>(user);
  const size_t length = size * count;
  // The body of a redirect is nobody's.
  if (!hop->final_)
    return length;
  try {
    hop->taken_ += length;
    const auto limit = hop->request_.body_limit;
    if (limit && hop->taken_ > *limit) {
      throw Failure({fmt::format("the reply body is larger than {}", size_text(*limit))}, true);
    }
    if (hop->receiver_.on_data)
      hop->receiver_.on_data(std::string_view(data, length));
  } catch (...) {
    hop->thrown_ = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
  auto* hop = static_cast<Transfer*>(user);
  // The reply's time starts once the request's body has gone out whole.
  if (!hop->sent_ && hop->request_.body &&
      sent >= static_cast<curl_off_t>(hop->request_.body->size()))
    hop->sent_ = Clock::now();
  return 0;
}

// The reasons for a failed transfer, the time-out named where there was one.
std::vector<std::string> failure_reasons(CURLcode code, const char* detail) {
  std::vector<std::string> reasons;
  if (code == CURLE_OPERATION_TIMEDOUT)
    reasons.emplace_back("operation timed out");
  reasons.emplace_back(detail && *detail ? detail : curl_easy_strerror(code));
  return reasons;
}

CURL* Transfer::begin() {
  try {
    if (!address_.set(request_.url))
      throw Failure({"not an absolute http or https address"}, false);
    if (auto refused = refusal(address_))
      throw Failure({*refused}, false);
    for (const auto* value : {&request_.bearer, &request_.content_type}) {
      if (*value && !fits_a_header(**value))
        throw Failure({"a header value holds a line break or NUL"}, false);
    }
    // A body or a credential is for the origin it was addressed to.
    bound_to_origin_ = request_.body.has_value() || request_.bearer.has_value();
    origin_ = address_.origin();
    method_ = request_.method;
    with_body_ = request_.body.has_value() || request_.method == Method::post;
    if (!request_.body || request_.body->empty())
      sent_ = Clock::now();
    handle_ = curl_easy_init();
    if (!handle_)
      throw Failure({"couldn't create an HTTP client"}, false);
    return next_hop();
  } catch (...) {
    fail(std::current_exception());
    return nullptr;
  }
}

CURL* Transfer::next_hop() {
  head_ = Head{};
  final_ = false;
  delivered_ = false;
  taken_ = 0;
  detail_[0] = '\0';
  headers_.emplace();
  // Large bodies must not wait for a "100 Continue" that many servers never send.
  headers_->add("Expect:");
  if (request_.bearer)
    headers_->add("Authorization: Bearer " + *request_.bearer);
  if (with_body_ && request_.content_type) {
    headers_->add("Content-Type: " + *request_.content_type);
  } else {
    headers_->add("Content-Type:");
  }

  CURL* handle = handle_;
  curl_easy_reset(handle);
  curl_easy_setopt(handle, CURLOPT_SHARE, client_->share());
  curl_easy_setopt(handle, CURLOPT_CURLU, address_.handle());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail_);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Every redirect is looked at here before it is followed.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  if (address_.scheme() == "http") {
    // Clear text to this machine must not travel through a proxy elsewhere.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  }
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.stall.count()));
  if (request_.compressed)
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers_->list);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  if (method_ == Method::get) {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else {
    if (method_ != Method::post)
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method_name(method_).data());
    if (with_body_) {
      const std::string_view body = request_.body ? std::string_view(*request_.body) : "";
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    }
  }
  return handle;
}

CURL* Transfer::ended(CURLcode code) {
  try {
    if (thrown_)
      std::rethrow_exception(thrown_);
    if (code != CURLE_OK)
      throw Failure(failure_reasons(code, detail_), delivered_);
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &effective);
    head_.status = status;
    head_.url = effective ? effective : address_.text();
    if (final_) {
      finish(Outcome{std::move(head_), nullptr});
      return nullptr;
    }

    // A redirect: the next hop must keep every rule the first one kept.
    char* location = nullptr;
    curl_easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &location);
    const std::string next = location ? location : "";
    const std::string refused_to = fmt::format("redirect to {} refused", shown(next));
    if (redirects_ == kMaxRedirects)
      throw Failure({fmt::format("too many redirects (more than {})", kMaxRedirects)}, false);
    ++redirects_;
    if (!address_.set(next))
      throw Failure({refused_to, "not an absolute http or https address"}, false);
    if (auto refused = refusal(address_))
      throw Failure({refused_to, *refused}, false);
    if (bound_to_origin_ && address_.origin() != origin_) {
      throw Failure({refused_to, "a request with a body or a credential stays with its origin"},
                    false);
    }
    // As browsers do: a 303 asks for the new address with GET, and so does a 301 or 302 after a
    // POST; 307 and 308 repeat the request as it was.
    if (status == 303 || (method_ == Method::post && (status == 301 || status == 302))) {
      method_ = Method::get;
      with_body_ = false;
    }
    return next_hop();
  } catch (...) {
    fail(std::current_exception());
    return nullptr;
  }
}

bool Transfer::due(Clock::time_point now) {
  if (stopped_.load())
    return true;
  return limits_.reply && sent_ && now - *sent_ >= *limits_.reply;
}

void Transfer::halt() {
  if (stopped_.load()) {
    fail(std::make_exception_ptr(http::Cancelled()));
    return;
  }
  fail(std::make_exception_ptr(Failure(
      {"operation timed out",
       fmt::format("the whole reply did not arrive within {}", seconds_text(*limits_.reply))},
      delivered_)));
}

class CurlTransport : public http::Transport {
 public:
  std::shared_ptr<http::Client> open(Limits limits) override {
    return std::make_shared<CurlClient>(limits);
  }
};

}  // namespace

std::shared_ptr<http::Transport> curl_transport() {
  return std::make_shared<CurlTransport>();
}

}  // namespace vellora::platform::http::curl

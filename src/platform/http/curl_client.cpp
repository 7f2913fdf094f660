#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <new>

#include "base/unicode.hpp"
#include "platform/http/address.hpp"
#include "platform/http/curl.hpp"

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

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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

// The state of one hop, shared with libcurl's callbacks.
struct Hop {
  CURL* handle = nullptr;
  const Request* request = nullptr;
  const Receiver* receiver = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  Head head;
  // The reply that arrived is the one the request ends with, not a redirect to follow.
  bool final = false;
  std::uint64_t taken = 0;
  // What a receiver threw, or the body limit's failure: rethrown once libcurl has returned.
  std::exception_ptr thrown;
};

void finish_head(Hop& hop) {
  char* effective = nullptr;
  curl_easy_getinfo(hop.handle, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective)
    hop.head.url = effective;
  hop.final = !(is_redirect(hop.head.status) && hop.head.header("location"));
  if (!hop.final)
    return;
  const auto limit = hop.request->body_limit;
  if (limit && hop.head.length && *hop.head.length > *limit) {
    throw Failure({fmt::format("the reply body is larger than {}", size_text(*limit))}, true);
  }
  if (hop.receiver->on_head)
    hop.receiver->on_head(hop.head);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::string_view line(data, size * count);
  try {
    if (line.starts_with("HTTP/")) {
      // A new reply (an interim 1xx before the real one): only the last one counts.
      hop->head = Head{};
      const auto first = line.find(' ');
      if (first != std::string_view::npos) {
        const auto code = line.substr(first + 1, 3);
        std::from_chars(code.data(), code.data() + code.size(), hop->head.status);
      }
      const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
      if (second != std::string_view::npos)
        hop->head.reason = unicode::sanitize_utf8(trim_blanks(line.substr(second + 1)));
      return line.size();
    }
    const auto text = trim_blanks(line);
    if (text.empty()) {
      // An interim reply ("100 Continue") is followed by the real one.
      if (hop->head.status < 100 || hop->head.status >= 200)
        finish_head(*hop);
      return line.size();
    }
    const auto colon = text.find(':');
    if (colon != std::string_view::npos) {
      auto name = lower(trim_blanks(text.substr(0, colon)));
      const auto value = trim_blanks(text.substr(colon + 1));
      if (name == "content-length") {
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        hop->head.length = ec == std::errc() && end == value.data() + value.size()
                               ? std::optional<std::uint64_t>(n)
                               : std::nullopt;
      }
      hop->head.headers.emplace_back(std::move(name), unicode::sanitize_utf8(value));
    }
  } catch (...) {
    hop->thrown = std::current_exception();
    return 0;
  }
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t length = size * count;
  // The body of a redirect is nobody's.
  if (!hop->final)
    return length;
  try {
    hop->taken += length;
    const auto limit = hop->request->body_limit;
    if (limit && hop->taken > *limit) {
      throw Failure({fmt::format("the reply body is larger than {}", size_text(*limit))}, true);
    }
    if (hop->receiver->on_data)
      hop->receiver->on_data(std::string_view(data, length));
  } catch (...) {
    hop->thrown = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* hop = static_cast<Hop*>(user);
  return hop->cancelled && hop->cancelled->load() ? 1 : 0;
}

// The reasons for a failed transfer, the time-out named where there was one.
std::vector<std::string> failure_reasons(CURLcode code, const char* detail) {
  std::vector<std::string> reasons;
  if (code == CURLE_OPERATION_TIMEDOUT)
    reasons.emplace_back("operation timed out");
  reasons.emplace_back(detail && *detail ? detail : curl_easy_strerror(code));
  return reasons;
}

class CurlClient : public http::Client {
 public:
  explicit CurlClient(Limits limits_in) : limits(limits_in) {}
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;
  ~CurlClient() override {
    if (idle)
      curl_easy_cleanup(idle);
  }

  Head perform(const Request& request, const Receiver& receiver,
               const std::atomic<bool>* cancelled) override;

 private:
  Limits limits;
  std::mutex mutex;
  // One idle easy handle kept between requests: it holds this client's open connections.
  CURL* idle = nullptr;

  CURL* take() {
    {
      std::lock_guard lock(mutex);
      if (idle)
        return std::exchange(idle, nullptr);
    }
    global_init();
    CURL* handle = curl_easy_init();
    if (!handle)
      throw Failure({"couldn't create an HTTP client"}, false);
    return handle;
  }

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

Head CurlClient::perform(const Request& request, const Receiver& receiver,
                         const std::atomic<bool>* cancelled) {
  Address address;
  if (!address.set(request.url))
    throw Failure({"not an absolute http or https address"}, false);
  if (auto refused = refusal(address))
    throw Failure({*refused}, false);
  // A body or a credential is for the origin it was addressed to.
  const bool bound_to_origin = request.body.has_value() || request.bearer.has_value();
  const std::string origin = address.origin();

  CURL* handle = take();
  struct Return {
    CurlClient& impl;
    CURL* handle;
    ~Return() { impl.give_back(handle); }
  } returned{*this, handle};

  Method method = request.method;
  bool with_body = request.body.has_value() || request.method == Method::post;
  for (int redirects = 0;; ++redirects) {
    Hop hop;
    hop.handle = handle;
    hop.request = &request;
    hop.receiver = &receiver;
    hop.cancelled = cancelled;
    char detail[CURL_ERROR_SIZE] = {};
    CurlHeaders headers;
    // Large bodies must not wait for a "100 Continue" that many servers never send.
    headers.add("Expect:");
    if (request.bearer)
      headers.add("Authorization: Bearer " + *request.bearer);
    if (with_body && request.content_type) {
      headers.add("Content-Type: " + *request.content_type);
    } else {
      headers.add("Content-Type:");
    }

    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_CURLU, address.handle());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Every redirect is looked at here before it is followed.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    if (address.scheme() == "http") {
      // Clear text to this machine must not travel through a proxy elsewhere.
      curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    }
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
    if (request.compressed)
      curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &hop);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    if (method == Method::get) {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else {
      if (method != Method::post)
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method_name(method).data());
      if (with_body) {
        const std::string_view body = request.body ? std::string_view(*request.body) : "";
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
      }
    }

    const CURLcode code = curl_easy_perform(handle);
    if (hop.thrown)
      std::rethrow_exception(hop.thrown);
    if (code == CURLE_ABORTED_BY_CALLBACK)
      throw http::Cancelled();
    if (code != CURLE_OK)
      throw Failure(failure_reasons(code, detail), hop.final);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
    hop.head.status = status;
    hop.head.url = effective ? effective : address.text();
    if (hop.final)
      return std::move(hop.head);

    // A redirect: the next hop must keep every rule the first one kept.
    char* location = nullptr;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
    const std::string next = location ? location : "";
    const std::string refused_to = fmt::format("redirect to {} refused", shown(next));
    if (redirects == kMaxRedirects)
      throw Failure({fmt::format("too many redirects (more than {})", kMaxRedirects)}, false);
    if (!address.set(next))
      throw Failure({refused_to, "not an absolute http or https address"}, false);
    if (auto refused = refusal(address))
      throw Failure({refused_to, *refused}, false);
    if (bound_to_origin && address.origin() != origin) {
      throw Failure({refused_to, "a request with a body or a credential stays with its origin"},
                    false);
    }
    // As browsers do: a 303 asks for the new address with GET, and so does a 301 or 302 after a
    // POST; 307 and 308 repeat the request as it was.
    if (status == 303 || (method == Method::post && (status == 301 || status == 302))) {
      method = Method::get;
      with_body = false;
    }
  }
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

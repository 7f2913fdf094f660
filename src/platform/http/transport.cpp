#include "platform/http/transport.hpp"

#include <algorithm>
#include <cctype>

#include "base/async/blocking_pool.hpp"

namespace vellora::platform::http {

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

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
      return value;
  }
  return std::nullopt;
}

std::optional<std::string_view> Head::header(std::string_view name) const {
  return find_header(headers, name);
}

async::Task<Head> Client::send(Request request, Receiver receiver) {
  auto work = [self = shared_from_this(), request = std::move(request),
               receiver = std::move(receiver)](const std::atomic<bool>& cancelled) {
    return self->perform(request, receiver, &cancelled);
  };
  co_return co_await async::run_blocking(std::move(work));
}

}  // namespace vellora::platform::http

/*
 * Offers a blocking and an awaited way to run a request, both built on the virtual start. Each
 * turns the done callback into a wake-up of its caller, passes the caller's cancellation on to the
 * returned stop function, and still waits for done before it returns the head or rethrows the
 * failure. Header lookup and method names are small helpers beside them.
 */
#include "platform/http/transport.hpp"

#include <algorithm>
#include <cctype>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <future>

#include "base/async/blocking.hpp"

namespace vellora::platform::http {

namespace asio = boost::asio;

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

// Only the wanted name is lowered: "ETag" finds the key "etag", but a key stored as "ETag" would
// not match. The returned view points into `headers` and must not outlive them.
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

Head Client::perform(const Request& request, const Receiver& receiver,
                     const std::atomic<bool>* cancelled) {
  if (cancelled != nullptr && cancelled->load())
    throw Cancelled();
  // Shared with `done`, which may still be returning from set_value when this wakes.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  const auto stop = start(request, receiver,
                          [promise](Outcome outcome) { promise->set_value(std::move(outcome)); });
  bool stopped = false;
  // Looks at the flag about every 20 ms. After a stop it keeps waiting for done, since the
  // receiver may use the caller's data until then. The thread that runs done must therefore not be
  // the one blocked here.
  while (future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (!stopped && cancelled != nullptr && cancelled->load()) {
      stop();
      stopped = true;
    }
  }
  auto outcome = future.get();
  if (outcome.failure)
    std::rethrow_exception(outcome.failure);
  return std::move(outcome.head);
}

async::Task<Head> Client::send(Request request, Receiver receiver) {
  auto outcome = std::make_shared<Outcome>();
  auto self = shared_from_this();
  // Capturing by reference works because the coroutine's frame, which holds these locals, stays in
  // place while the task is suspended.
  auto initiate = [&](auto handler) {
    // The slot and the executor are read from the handler before it is moved away below.
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto executor = asio::get_associated_executor(handler);
    // std::function needs a copyable target; the handler itself is moved exactly once.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    auto resume = async::detail::resume_on(executor, [shared] { std::move (*shared)(); });
    auto stop = self->start(std::move(request), std::move(receiver),
                            [outcome, resume = std::move(resume)](Outcome ended) mutable {
                              *outcome = std::move(ended);
                              resume();
                            });
    if (slot.is_connected()) {
      // Stays assigned after the end; stopping an ended transfer does nothing.
      slot.assign([stop = std::move(stop)](asio::cancellation_type) { stop(); });
    }
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiate),
                                                                        asio::use_awaitable);
  if (outcome->failure)
    std::rethrow_exception(outcome->failure);
  co_return std::move(outcome->head);
}

}  // namespace vellora::platform::http

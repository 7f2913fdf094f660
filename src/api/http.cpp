#include "api/http.hpp"

#include <fmt/format.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <memory>

#include "platform/http/address.hpp"

namespace vellora::api {

namespace asio = boost::asio;
namespace http = platform::http;

namespace {

// Collects the reply whole as the transport delivers it.
struct Collected {
  Reply reply;
  bool head = false;

  http::Receiver receiver() {
    return http::Receiver{[this](const http::Head& head_in) {
                            reply.status = head_in.status;
                            reply.reason = head_in.reason;
                            reply.url = head_in.url;
                            reply.headers = head_in.headers;
                            head = true;
                          },
                          [this](std::string_view data) { reply.body.append(data); }};
  }
};

// The reply the transport's outcome stands for, or the error it is.
Reply finish(Collected& collected, const Request& request, std::exception_ptr failure) {
  if (!failure)
    return std::move(collected.reply);
  try {
    std::rethrow_exception(failure);
  } catch (const http::Cancelled&) {
    // Cancelled by the caller: reported the way every cancelled wait is.
    throw boost::system::system_error(asio::error::operation_aborted);
  } catch (const http::Failure& e) {
    if (!e.after_head() || !collected.head) {
      throw e.context(fmt::format("error sending request for url ({})", http::shown(request.url)));
    }
    auto& reply = collected.reply;
    std::string text = "error reading a body from connection";
    for (const auto& reason : e.links())
      text += ": " + reason;
    // The status arrived whole and stands on its own: a call that reads the body fails when it
    // reads it, and one that only needs the status (a success with nothing to read, or a
    // refusal) is decided by the status.
    reply.body.clear();
    reply.body_error = std::move(text);
    return std::move(reply);
  }
}

}  // namespace

std::optional<std::string_view> Reply::header(std::string_view name) const {
  return http::find_header(headers, name);
}

HttpClient::HttpClient(http::Transport& transport, Limits limits)
    : client_(transport.open(limits)) {}

Reply HttpClient::perform(const Request& request, const std::atomic<bool>* cancelled) {
  Collected collected;
  std::exception_ptr failure;
  try {
    client_->perform(request, collected.receiver(), cancelled);
  } catch (const http::Failure&) {
    failure = std::current_exception();
  } catch (const http::Cancelled&) {
    failure = std::current_exception();
  }
  return finish(collected, request, failure);
}

async::Task<Reply> HttpClient::send(Request request) {
  auto collected = std::make_shared<Collected>();
  std::exception_ptr failure;
  try {
    co_await client_->send(request, collected->receiver());
  } catch (const http::Failure&) {
    failure = std::current_exception();
  } catch (const http::Cancelled&) {
    failure = std::current_exception();
  }
  co_return finish(*collected, request, failure);
}

}  // namespace vellora::api

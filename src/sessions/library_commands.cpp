#include "sessions/library_commands.hpp"

#include <utility>

#include "api/address.hpp"
#include "api/call.hpp"
#include "api/records/past.hpp"
#include "api/records/search.hpp"
#include "app/service.hpp"

namespace vellora::sessions {

std::string form_encode(std::string_view text) {
  constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::string search_url(std::string_view base, std::string_view query) {
  // Parsing first refuses a base that makes no URL, before anything is sent.
  std::string address = api::with_query(std::string(base) + "/api/account/search", {});
  address += address.find('?') == std::string::npos ? "?q=" : "&q=";
  address += form_encode(query);
  return address;
}

async::Task<json::Value> my_sessions(app::App& app) {
  auto context = co_await app::account_api_context(app);
  auto past =
      co_await api::call(context, context.request(api::Method::get, "/api/account/sessions"),
                         api::Reach::unreachable_at, api::check_status, api::parse_past_sessions);
  co_return json::Value(past.sessions);
}

async::Task<json::Value> session_detail(app::App& app, std::string id) {
  const auto path = "/api/account/sessions/" + api::path_segment(id);
  auto context = co_await app::account_api_context(app);
  auto detail =
      co_await api::call(context, context.request(api::Method::get, path),
                         api::Reach::unreachable_at, api::check_status, api::parse_session_detail);
  co_return detail.to_json();
}

async::Task<json::Value> search_library(app::App& app, std::string query) {
  auto context = co_await app::account_api_context(app);
  api::Request request;
  request.method = api::Method::get;
  request.url = search_url(context.base, query);
  request.bearer = context.token;
  auto found = co_await api::call(context, std::move(request), api::Reach::unreachable_at,
                                  api::check_status, api::parse_found);
  co_return json::Value(found.sessions);
}

}  // namespace vellora::sessions

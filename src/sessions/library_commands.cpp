/*
 * Fetches the past sessions, the detail of one, and search results, each through the account
 * context and a parser for its reply. Searches also share one process-wide counter: a search takes
 * the next number, then races its request against the counter moving on. The older search
 * therefore fails as soon as a newer one starts, even if its own reply is still on the way.
 */
#include "sessions/library_commands.hpp"

#include <utility>

#include "api/address.hpp"
#include "api/call.hpp"
#include "api/records/past.hpp"
#include "api/records/search.hpp"
#include "app/service.hpp"
#include "base/async/select.hpp"
#include "base/async/watched.hpp"

namespace vellora::sessions {

std::string form_encode(std::string_view text) {
  constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative, and the shift below would index
    // outside `hex`.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // The high half comes first: "é" is the bytes C3 A9 and becomes "%C3%A9".
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::string search_url(std::string_view base, std::string_view query) {
  // Parsing first refuses a base that makes no URL, before anything is sent.
  std::string address = api::with_query(std::string(base) + "/api/account/search", {});
  // A base can bring its own question mark, and the query then joins with "&". An "&" typed in the
  // search is encoded as "%26", so it cannot start another parameter.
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

namespace {

// The searches started so far: the interface searches again at every pause in the typing, and
// only the newest answer is shown, so an older one still waiting on the service is given up.
async::Watched<std::uint64_t>& searches_started() {
  // Never deleted, so a search still waiting while the program exits does not touch a destroyed
  // counter.
  static auto* started = new async::Watched<std::uint64_t>(0);
  return *started;
}

async::Task<void> replaced(std::uint64_t mine) {
  auto& started = searches_started();
  auto seen = started.snapshot();
  // If the count has already passed `mine`, this returns without waiting. That covers a newer
  // search that began while the older one was still fetching its context.
  while (seen.value == mine)
    seen = co_await started.changed(seen.version);
}

}  // namespace

async::Task<json::Value> search_library(app::App& app, std::string query) {
  std::uint64_t mine = 0;
  // Numbered before the first await, so the numbers follow the order in which searches start. If
  // this one gets 1 and another then raises the count to 2, replaced(1) finishes.
  searches_started().modify([&mine](std::uint64_t& count) { mine = ++count; });
  auto context = co_await app::account_api_context(app);
  api::Request request;
  request.method = api::Method::get;
  request.url = search_url(context.base, query);
  request.bearer = context.token;
  auto [found, newer] =
      co_await async::select(api::call(context, std::move(request), api::Reach::unreachable_at,
                                       api::check_status, api::parse_found),
                             replaced(mine));
  // `found` is empty when replaced finished ahead of the request.
  if (!found)
    throw Error("a newer search replaced this one");
  co_return json::Value(found->sessions);
}

}  // namespace vellora::sessions

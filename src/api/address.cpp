#include "api/address.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>

#include <cctype>

#include "base/error.hpp"

namespace vellora::api {

std::string path_segment(std::string_view id) {
  if (id.empty() || id == "." || id == "..")
    throw Error("invalid id");
  return boost::urls::encode(id, boost::urls::unreserved_chars);
}

std::string with_query(std::string_view address,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> query) {
  auto parsed = boost::urls::parse_absolute_uri(address);
  if (!parsed)
    throw Error({"invalid API url", parsed.error().message()});
  boost::urls::url url(*parsed);
  // Only unreserved characters stay as they are, so a value can never end itself early.
  auto params = url.encoded_params();
  for (const auto& [key, value] : query) {
    params.set(boost::urls::encode(key, boost::urls::unreserved_chars),
               boost::urls::encode(value, boost::urls::unreserved_chars));
  }
  return std::string(url.buffer());
}

bool is_clear_text(std::string_view address) {
  auto starts = [&](std::string_view scheme) {
    if (address.size() < scheme.size())
      return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
      char c = address[i];
      if (c >= 'A' && c <= 'Z')
        c = char(c - 'A' + 'a');
      if (c != scheme[i])
        return false;
    }
    return true;
  };
  return starts("http:") || starts("ws:");
}

bool transport_allowed(std::string_view address) {
  auto parsed = boost::urls::parse_absolute_uri(address);
  if (!parsed)
    return false;
  const auto scheme = parsed->scheme_id();
  if (scheme == boost::urls::scheme::https || scheme == boost::urls::scheme::wss)
    return true;
  if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::ws)
    return false;
  switch (parsed->host_type()) {
    case boost::urls::host_type::ipv4:
      return parsed->host_ipv4_address().is_loopback();
    case boost::urls::host_type::ipv6:
      return parsed->host_ipv6_address().is_loopback();
    case boost::urls::host_type::name: {
      std::string host = parsed->host();
      for (auto& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return host == "localhost";
    }
    default:
      return false;
  }
}

}  // namespace vellora::api

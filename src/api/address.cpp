/*
 * Percent-encodes ids and query values so that their content can't change the structure of the
 * address they are put into.
 */
#include "api/address.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>

#include "base/error.hpp"

namespace vellora::api {

std::string path_segment(std::string_view id) {
  // Dots are unreserved, so encoding alone would leave ".." intact, while "a/b" becomes "a%2Fb".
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
    // Replaces the value of a key the address already has, and appends the pair otherwise; "a&b"
    // is stored as "a%26b".
    params.set(boost::urls::encode(key, boost::urls::unreserved_chars),
               boost::urls::encode(value, boost::urls::unreserved_chars));
  }
  return std::string(url.buffer());
}

}  // namespace vellora::api

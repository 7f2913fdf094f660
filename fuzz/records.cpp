// The service's records: the first byte picks the reply body the rest is read as. A record that
// is written back (files, the interface) reads again to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "api/records/account.hpp"
#include "api/records/past.hpp"
#include "api/records/schedule.hpp"
#include "api/records/search.hpp"
#include "api/records/session.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "check.hpp"

using namespace vellora;
using namespace vellora::api;

namespace {

// Written, read and written again: the same text.
template <class T>
void round_trip(const T& record) {
  // Turning both sides into text before comparing means a record type needs no equality of its
  // own. The price is that a field the writer leaves out can change without being noticed here.
  const std::string written = json::write(json::Value(record));
  std::string again;
  try {
    // This text came from the writer above, so an Error here is a broken round trip and not bad
    // input. It is caught on the spot because the catch in the entry point would pass over it
    // silently.
    again = json::write(json::Value(json::read<T>(written)));
  } catch (const Error& e) {
    fuzz::mismatch(e.what());
  }
  fuzz::require(again == written, "a record reads back differently");
}

void read(std::uint8_t kind, std::string_view body) {
  // The remainder gives every byte value a case, for example 23 % 21 = 2 reads a sign-in. The
  // numbers are shared with the list of bodies in seeds.cpp, where position i becomes this byte,
  // so a new record has to be added in both places.
  switch (kind % 21) {
    case 0:
      parse_user(body);
      break;
    case 1:
      round_trip(parse_account(body));
      break;
    case 2:
      parse_sign_in(body);
      break;
    case 3:
      parse_current_session(body);
      break;
    case 4:
      round_trip(parse_signed(body));
      break;
    case 5:
      parse_sign_in_failure(body);
      break;
    case 6:
      parse_refusal(body);
      break;
    case 7:
      parse_file_failure(body);
      break;
    case 8:
      parse_sent(body);
      break;
    case 9:
      round_trip(parse_profile(body));
      break;
    case 10:
      round_trip(parse_unfinished(body));
      break;
    case 11:
      parse_session(body);
      break;
    case 12:
      // The list inside the reply goes round, not the object that wraps it.
      round_trip(parse_listed(body).files);
      break;
    case 13:
      parse_started(body);
      break;
    case 14:
      parse_uploaded(body);
      break;
    case 15:
      round_trip(parse_shared_file(body));
      break;
    case 16:
      round_trip(parse_found(body).sessions);
      break;
    case 17:
      round_trip(parse_past_sessions(body).sessions);
      break;
    case 18:
      round_trip(parse_session_detail(body));
      break;
    case 19:
      round_trip(parse_scheduled_session(body));
      break;
    case 20:
      round_trip(parse_scheduled_sessions(body).sessions);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  try {
    // An input of one byte is still a run: the chosen reader gets an empty body.
    read(data[0], fuzz::text(data + 1, size - 1));
  } catch (const Error&) {
  }
  return 0;
}

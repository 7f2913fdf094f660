#pragma once
// Which addresses may be reached in the clear, and how an address is shown in an error text or a
// log line. The one rule for every connection the program makes: the service client, the
// updater and the relay.
#include <optional>
#include <string>
#include <string_view>

namespace vellora::platform::http {

// Whether `host`, as written in an address (an IPv6 literal in brackets), names this machine by
// its exact form: "localhost" in any letter case, an IPv4 literal of exactly four dotted decimal
// parts (0 to 255, no leading zeros) inside 127.0.0.0/8, or "[::1]". Nothing else: a name that
// merely begins like a loopback address ("127.0.0.1.example.org") is some other machine.
bool is_loopback_host(std::string_view host);

// Whether `address` travels in the clear: its scheme is http or ws, in any letter case.
bool is_clear_text(std::string_view address);

// The host of an absolute address exactly as written ("[::1]" with its brackets), read from the
// text itself; none when the address has no host or its port is not a number.
std::optional<std::string_view> host_of(std::string_view address);

// Whether `address` may be contacted: https and wss anywhere, plain http and ws only on a
// loopback host and without a user name. Anything without a host is refused.
bool may_contact(std::string_view address);

// Whether `address` carries a user name or password before its host.
bool has_userinfo(std::string_view address);

// `address` as people and logs may see it: without user name and password, query and fragment,
// which can carry credentials. Works on any text, whether it parses or not.
std::string shown(std::string_view address);

}  // namespace vellora::platform::http

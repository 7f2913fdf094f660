#pragma once
// Opening the service's own pages in the person's browser. Only pages of the deployed service
// leave the program; the address goes to the desktop's URL handler as one argument, never
// through a shell.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vellora::windows {

// The address to hand to the browser when `address` is a page of the service at `origin`: its
// scheme and authority exactly `origin` (compared as written), a path of "/s/", a page segment
// and anything below it, then any query and fragment. What may not stand in an address as it
// is (a space, a quote, a control, a letter beyond ASCII, as a password in a fragment may hold)
// is percent-encoded, so that the browser gets one address that reads as the page meant.
// Nothing for any other address: another origin or scheme, a path outside "/s/", an empty page
// segment, or a "." or ".." segment anywhere in the path.
std::optional<std::string> service_page_address(std::string_view origin, std::string_view address);

// How long the URL handler is waited for: it hands the page over, or fails, in a moment.
inline constexpr std::chrono::seconds kHandlerWait{3};

// Starts `program` with `address` as its one argument and waits for it at most kHandlerWait
// (blocking: call it off the command runtime); one still running then is reaped in the
// background so that it never lingers as a zombie. Throws "couldn't open the browser: {reason}"
// when the program cannot be started, and "couldn't open the browser: no browser could be
// started" when it ends with a failure.
void launch_url_handler(const std::string& program, const std::string& address);

}  // namespace vellora::windows

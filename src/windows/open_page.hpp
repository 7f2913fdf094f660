#pragma once
// Opening the service's own pages in the person's browser. Only pages of the deployed service
// leave the program; the address goes to the desktop's URL handler as one argument, never
// through a shell.
#include <chrono>
#include <string>
#include <string_view>

namespace vellora::windows {

// True when `address` reads as an address whose scheme and authority are exactly `origin`
// (compared as written) and whose path is "/s/" and one page segment; a query and a fragment
// may follow. Anything that does not read as an address (a space, a line break) is refused.
bool is_service_page(std::string_view origin, std::string_view address);

// How long the URL handler is waited for: it hands the page over, or fails, in a moment.
inline constexpr std::chrono::seconds kHandlerWait{3};

// Starts `program` with `address` as its one argument and waits for it at most kHandlerWait
// (blocking: call it off the command runtime); one still running then is reaped in the
// background so that it never lingers as a zombie. Throws "couldn't open the browser: {reason}"
// when the program cannot be started, and "couldn't open the browser: no browser could be
// started" when it ends with a failure.
void launch_url_handler(const std::string& program, const std::string& address);

}  // namespace vellora::windows

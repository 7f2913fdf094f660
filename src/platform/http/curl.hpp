#pragma once
// The HTTP transport on libcurl: TLS checked against the system store, proxies from the
// environment, and the clear-text, redirect, time and size rules of transport.hpp.
#include <memory>

#include "platform/http/transport.hpp"

namespace vellora::platform::http::curl {

std::shared_ptr<http::Transport> curl_transport();

}  // namespace vellora::platform::http::curl

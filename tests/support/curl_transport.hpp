#pragma once
// The program's own HTTP transport, for tests that talk to the fake service over loopback.
#include <memory>

#include "platform/http/curl.hpp"

namespace vellora::testing {

inline platform::http::Transport& curl_transport() {
  static const std::shared_ptr<platform::http::Transport> transport =
      platform::http::curl::curl_transport();
  return *transport;
}

}  // namespace vellora::testing

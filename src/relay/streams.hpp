#pragma once
// The seam the relay protocol runs over, under the relay's names: any carriage's connection,
// its streams and the wake-ups its tasks wait on.
#include "carriage/transport/notify.hpp"
#include "carriage/transport/transport.hpp"
#include "relay/bytes.hpp"

namespace vellora::relay {

namespace asio = boost::asio;

using transport::Stream;
using transport::StreamPtr;
using transport::Transport;
using transport::TransportPtr;
using transport::TransportStats;

}  // namespace vellora::relay

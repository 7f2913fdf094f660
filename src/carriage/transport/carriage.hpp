#pragma once
// Picks the stream multiplexing that the WebSocket subprotocol names: the legacy framing
// ("webtransport.<alpn>") or QMux ("qmux-00.<alpn>").
#include <memory>

#include "carriage/transport/mux.hpp"
#include "carriage/transport/transport.hpp"

namespace vellora::transport {

// Starts the transport over `channel`; null when its subprotocol names a carriage this side does
// not speak.
TransportPtr start_carriage(asio::any_io_executor executor, std::unique_ptr<MessageChannel> channel,
                            bool server);

}  // namespace vellora::transport

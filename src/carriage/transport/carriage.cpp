/*
 * Splits the channel's subprotocol into carriage and application protocol, then hands the channel
 * to the multiplexer that the carriage names. The subprotocol is read before the channel is moved.
 * On a null return the channel is destroyed, since this function owns it.
 */
#include "carriage/transport/carriage.hpp"

#include "carriage/transport/qmux.hpp"
#include "carriage/transport/websocket.hpp"

namespace vellora::transport {

TransportPtr start_carriage(asio::any_io_executor executor, std::unique_ptr<MessageChannel> channel,
                            bool server) {
  auto parts = split_subprotocol(channel->protocol());
  if (parts.carriage == "webtransport") {
    return Mux::start(std::move(executor), std::move(channel),
                      MuxOptions{.server = server, .protocol = parts.application});
  }
  if (parts.carriage == "qmux-00") {
    return Qmux::start(std::move(executor), std::move(channel),
                       QmuxOptions{.server = server, .protocol = parts.application});
  }
  return nullptr;
}

}  // namespace vellora::transport

#pragma once
// The kernel's view of a TCP connection. Kept free of networking headers: <linux/tcp.h>, which has
// the newer fields, clashes with the C library's <netinet/tcp.h> that Asio pulls in.
#include <cstdint>
#include <optional>

namespace vellora::transport {

struct TcpFigures {
  std::optional<std::uint64_t> rtt_us;
  // The kernel's last delivery rate; none when it was measured with too little to send.
  std::optional<std::uint64_t> delivery_bps;
  std::optional<std::uint64_t> segments_sent;
  std::optional<std::uint64_t> segments_retransmitted;
  // cwnd × mss per round trip, in bits per second.
  std::optional<std::uint64_t> window_bps;
};

TcpFigures read_tcp_figures(int fd);

}  // namespace vellora::transport

#include "carriage/transport/tcp_stats.hpp"

#include <linux/tcp.h>
#include <sys/socket.h>

// IPPROTO_TCP without <netinet/in.h>, which would bring the clashing header along.
#ifndef IPPROTO_TCP
#define IPPROTO_TCP 6
#endif

#include <cstddef>
#include <limits>

namespace vellora::transport {

TcpFigures read_tcp_figures(int fd) {
  TcpFigures out;
  if (fd < 0)
    return out;
  struct tcp_info info {};
  socklen_t len = sizeof(info);
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
    return out;
  // Older kernels fill a shorter structure; take only the fields they gave.
  auto has = [&](std::size_t offset, std::size_t size) { return len >= offset + size; };
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (info.tcpi_rtt > 0)
    out.rtt_us = info.tcpi_rtt;
  // A rate the kernel measured while the program had too little to send (app-limited) says how
  // fast those few bytes went, not how fast the link can send: on loopback that reads as tens of
  // gigabits. Only a rate measured with the link kept busy is an upload speed.
  if (has(offsetof(struct tcp_info, tcpi_delivery_rate), sizeof(info.tcpi_delivery_rate)) &&
      info.tcpi_delivery_rate > 0 && info.tcpi_delivery_rate_app_limited == 0) {
    const std::uint64_t rate = info.tcpi_delivery_rate;
    out.delivery_bps = rate > kMax / 8 ? kMax : rate * 8;
  }
  if (has(offsetof(struct tcp_info, tcpi_segs_out), sizeof(info.tcpi_segs_out))) {
    out.segments_sent = info.tcpi_segs_out;
    out.segments_retransmitted = info.tcpi_total_retrans;
  }
  if (info.tcpi_rtt > 0 && info.tcpi_snd_cwnd > 0 && info.tcpi_snd_mss > 0) {
    const long double bps =
        static_cast<long double>(info.tcpi_snd_cwnd) * info.tcpi_snd_mss * 8 * 1e6L / info.tcpi_rtt;
    out.window_bps = bps >= static_cast<long double>(kMax) ? kMax : static_cast<std::uint64_t>(bps);
  }
  return out;
}

}  // namespace vellora::transport

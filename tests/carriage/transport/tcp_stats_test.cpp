// The kernel's figures of a TCP connection, on a loopback connection of the test's own.
#include "carriage/transport/tcp_stats.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace vellora::transport {
namespace {

// A few bytes over loopback: the kernel has a round trip, but a delivery rate measured over so
// little data is no upload speed (it reads as tens of gigabits), and is left out.
TEST(TcpFigures, ARateMeasuredOverAFewBytesIsNoUploadSpeed) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof(at);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
  const int sender = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(sender, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
  const int receiver = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(receiver, 0);

  std::array<char, 64> bytes{};
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(::send(sender, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::recv(receiver, bytes.data(), bytes.size(), MSG_WAITALL),
              static_cast<ssize_t>(bytes.size()));
  }
  const TcpFigures figures = read_tcp_figures(sender);
  EXPECT_TRUE(figures.rtt_us.has_value());
  EXPECT_GE(figures.segments_sent.value_or(0), 20u);
  EXPECT_EQ(figures.delivery_bps, std::nullopt);
  EXPECT_EQ(read_tcp_figures(-1).rtt_us, std::nullopt);

  ::close(receiver);
  ::close(sender);
  ::close(listener);
}

}  // namespace
}  // namespace vellora::transport

/*
 * Tests fetch() from both ends: what it reports while a body arrives, and which addresses it
 * refuses. RawServer plays a bare HTTP peer on a loopback port, with its answer sent from a
 * background thread, so the test thread can block in fetch() meanwhile. The refusal cases need no
 * server.
 */
#include "update/transfer.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"

namespace vellora::update {
namespace {

// Answers one connection with `head` and `body` as given, then closes it: for an answer that the
// loopback service never gives (no length, the body ending with the connection).
class RawServer {
 public:
  RawServer(std::string head, std::string body) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left at zero, so the system picks a free one; getsockname below reads it back
    // for url().
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The thread starts once the socket is listening, so a client cannot arrive too early. The
    // head's own lines end in CRLF, and the one added here forms the blank line before the body.
    thread_ = std::thread([this, answer = head + "\r\n" + body] {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0)
        return;
      std::string request;
      char buffer[1024];
      // The request is read up to its blank line before answering; it may come in several pieces.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n <= 0)
          break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      std::size_t sent = 0;
      while (sent < answer.size()) {
        // A write may take only part of a large answer, so the loop goes on from what was sent.
        const ssize_t n = ::write(connection, answer.data() + sent, answer.size() - sent);
        if (n <= 0)
          break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(connection);
    });
  }
  ~RawServer() {
    // The thread uses the listener, so it is joined before the close. The join waits for the one
    // connection to be served, so a test has to connect.
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/u"; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(Transfer, WithoutALengthTheTotalIsUnknown) {
  // The body is large enough that it cannot fit in one small read. The chunk sizes must add up to
  // 300000 and the total must stay empty in each call.
  const std::string body(300000, 'b');
  RawServer server("HTTP/1.1 200 OK\r\nConnection: close\r\n", body);
  std::size_t downloaded = 0;
  std::vector<std::optional<std::uint64_t>> totals;
  const Fetched fetched =
      fetch(server.url(), [&](std::size_t chunk, std::optional<std::uint64_t> total) {
        downloaded += chunk;
        totals.push_back(total);
      });
  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.body.size(), body.size());
  EXPECT_EQ(downloaded, body.size());
  ASSERT_FALSE(totals.empty());
  for (const auto& total : totals)
    EXPECT_FALSE(total.has_value());
}

TEST(Transfer, OnlyWebAddressesAreFetchedAndPlainHttpOnlyOnLoopback) {
  EXPECT_THROW(fetch("file:///etc/hostname"), Error);
  // Refused before any connection is tried: the address would not answer anyway.
  for (const char* address : {"http://192.0.2.1/feed.json", "HTTP://updates.example/feed"}) {
    SCOPED_TRACE(address);
    try {
      fetch(address);
      ADD_FAILURE() << "fetched";
    } catch (const Error& e) {
      EXPECT_EQ(error_text(e),
                "the update could not be fetched: plain http is only used with a loopback host");
    }
  }
}

}  // namespace
}  // namespace vellora::update

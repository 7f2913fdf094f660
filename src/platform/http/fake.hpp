#pragma once
// A transport that answers from a script instead of the network, for tests of what makes
// requests: it keeps every request it was given and the limits of every client it opened.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/transport.hpp"

namespace vellora::platform::http {

struct FakeReply {
  long status = 200;
  std::string reason = "OK";
  Headers headers;
  // Announced as Content-Length.
  std::optional<std::uint64_t> length;
  // The body, delivered piece by piece.
  std::vector<std::string> chunks;
  // When set, the transfer fails with these reasons: before the head when `before_head`,
  // otherwise after the chunks.
  std::optional<std::vector<std::string>> failure;
  bool before_head = false;
};

class FakeTransport : public Transport {
 public:
  using Script = std::function<FakeReply(const Request&)>;
  explicit FakeTransport(Script script = {});

  std::shared_ptr<Client> open(Limits limits = {}) override;

  // Replaces the script for the requests still to come.
  void answer(Script script);
  std::vector<Request> requests() const;
  std::vector<Limits> opened() const;

 private:
  friend class FakeClient;
  FakeReply reply_to(const Request& request);

  mutable std::mutex mutex_;
  Script script_;
  std::vector<Request> requests_;
  std::vector<Limits> opened_;
};

}  // namespace vellora::platform::http

#include "platform/http/fake.hpp"

namespace vellora::platform::http {

class FakeClient : public Client {
 public:
  explicit FakeClient(FakeTransport& transport) : transport_(transport) {}

  Head perform(const Request& request, const Receiver& receiver,
               const std::atomic<bool>* cancelled) override {
    const auto stopped = [cancelled] { return cancelled != nullptr && cancelled->load(); };
    FakeReply reply = transport_.reply_to(request);
    if (stopped())
      throw Cancelled();
    if (reply.failure && reply.before_head)
      throw Failure(*reply.failure, false);
    Head head{reply.status, reply.reason, request.url, reply.headers, reply.length};
    if (receiver.on_head)
      receiver.on_head(head);
    for (const auto& chunk : reply.chunks) {
      if (stopped())
        throw Cancelled();
      if (receiver.on_data)
        receiver.on_data(chunk);
    }
    if (reply.failure)
      throw Failure(*reply.failure, true);
    return head;
  }

 private:
  FakeTransport& transport_;
};

FakeTransport::FakeTransport(Script script) : script_(std::move(script)) {}

std::shared_ptr<Client> FakeTransport::open(Limits limits) {
  std::lock_guard lock(mutex_);
  opened_.push_back(limits);
  return std::make_shared<FakeClient>(*this);
}

void FakeTransport::answer(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

std::vector<Request> FakeTransport::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<Limits> FakeTransport::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

FakeReply FakeTransport::reply_to(const Request& request) {
  Script script;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    script = script_;
  }
  if (!script)
    return FakeReply{.failure = std::vector<std::string>{"connection refused"},
                     .before_head = true};
  return script(request);
}

}  // namespace vellora::platform::http

/*
 * Plays scripted replies through the callbacks a real transfer would use. Starting a request posts
 * a task to the blocking pool, which asks the transport for a reply, feeds it to the receiver and
 * reports one outcome; exceptions on the way travel inside that outcome. Clients keep a plain
 * reference to their transport, so it must outlive them and their pending tasks.
 */
#include "platform/http/fake.hpp"

#include <boost/asio/post.hpp>

#include "base/async/blocking_pool.hpp"

namespace vellora::platform::http {

namespace asio = boost::asio;

class FakeClient : public Client {
 public:
  explicit FakeClient(FakeTransport& transport) : transport_(transport) {}

  // On the blocking pool, so that a script may take its time as a service would.
  std::function<void()> start(Request request, Receiver receiver, Done done) override {
    // Shared by the task and the returned stop function, so stopping after the end only sets a
    // flag that nothing reads any more.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    asio::post(async::blocking_pool(),
               [self = shared_from_this(), this, request = std::move(request),
                receiver = std::move(receiver), done = std::move(done), cancelled] {
                 Outcome outcome;
                 try {
                   outcome.head = answer(request, receiver, *cancelled);
                 } catch (...) {
                   outcome.failure = std::current_exception();
                 }
                 // Outside the try block, so an exception from done is not taken for a failed
                 // transfer and does not lead to a second call.
                 done(std::move(outcome));
               });
    return [cancelled] { cancelled->store(true); };
  }

 private:
  // Stops are noticed only between steps: once the script has returned and before each chunk. With
  // chunks "ab" and "cd" and a failure not marked before_head, the receiver gets the head, "ab"
  // and "cd", then Failure is thrown with after_head true.
  Head answer(const Request& request, const Receiver& receiver,
              const std::atomic<bool>& cancelled) {
    const auto stopped = [&cancelled] { return cancelled.load(); };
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
    // Copied so that the script runs without the lock: it may be slow, or call answer or requests
    // on this transport.
    script = script_;
  }
  if (!script)
    return FakeReply{.failure = std::vector<std::string>{"connection refused"},
                     .before_head = true};
  return script(request);
}

}  // namespace vellora::platform::http

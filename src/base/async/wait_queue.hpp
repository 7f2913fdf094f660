#pragma once
// The queue of suspended operations behind every primitive of this folder. A primitive keeps its
// own std::mutex and its state; under that lock it either finishes an operation at once or parks
// it here. Finishing never runs the waiter inline: its handler is posted to the waiter's own
// executor, so a waiter resumes where it asked, and no primitive lock is held while user code
// runs. A parked operation honours per-operation cancellation (as used by time-outs): it leaves
// the queue and fails with operation_aborted, unless it was already granted, in which case the
// grant is delivered.
//
// A waiter whose runtime has ended (its execution context shut down) can never resume: it is
// skipped when a primitive picks whom to serve, so no lock or value is handed to it, and it is
// kept aside for good rather than touched (destroying it would reach into the dead context).
//
// Cancellation slots are not thread-safe; as everywhere in Asio, an operation and whoever cancels
// it must share a serial executor (a strand, or a runtime with one thread). Runtime::spawn and
// Runtime::block_on give every task its own strand.
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vellora::async::detail {

using boost::system::error_code;

template <class Payload, class Extra = std::monostate>
class WaitQueue;

// Whether an execution context still runs handlers; shared by every waiter on that context.
struct ContextLife {
  std::mutex mutex;
  bool alive = true;
};

class ContextLifeService final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit ContextLifeService(boost::asio::execution_context& context)
      : service(context), life_(std::make_shared<ContextLife>()) {}
  const std::shared_ptr<ContextLife>& life() const { return life_; }

  template <class Executor>
  static std::shared_ptr<ContextLife> of(const Executor& executor) {
    auto& context = boost::asio::query(executor, boost::asio::execution::context);
    return boost::asio::use_service<ContextLifeService>(context).life();
  }

 private:
  // Runs first when the context is destroyed, before its queued handlers are dropped.
  void shutdown() override {
    std::lock_guard lock(life_->mutex);
    life_->alive = false;
  }

  std::shared_ptr<ContextLife> life_;
};

// Keeps a waiter that can never resume, reachable and untouched, for the rest of the process.
void keep_forever(void* waiter);

// One parked operation. `extra` is what the primitive keeps with it (a pending value, a deadline).
template <class Payload, class Extra>
class WaitNode {
 public:
  virtual ~WaitNode() = default;
  // Delivers the result to the operation on its own executor and frees the node.
  // A waiter on an ended runtime gets nothing.
  virtual void finish(error_code ec, Payload payload) = 0;
  virtual bool alive() const = 0;
  // Sets aside a waiter that is not alive, without finishing it.
  virtual void abandon() = 0;

  Extra extra{};

 private:
  template <class, class>
  friend class WaitQueue;
  WaitNode* prev_ = nullptr;
  WaitNode* next_ = nullptr;
  bool linked_ = false;
};

template <class Handler, class Payload, class Extra>
class HandlerNode final : public WaitNode<Payload, Extra> {
 public:
  explicit HandlerNode(Handler handler)
      : handler_(std::move(handler)),
        work_(boost::asio::prefer(boost::asio::get_associated_executor(handler_),
                                  boost::asio::execution::outstanding_work.tracked)),
        slot_(boost::asio::get_associated_cancellation_slot(handler_)),
        life_(ContextLifeService::of(work_)) {}

  boost::asio::cancellation_slot& slot() { return slot_; }

  bool alive() const override {
    std::lock_guard lock(life_->mutex);
    return life_->alive;
  }

  void abandon() override { keep_forever(this); }

  void finish(error_code ec, Payload payload) override {
    {
      // Held while posting so that the context cannot start shutting down in between.
      std::lock_guard lock(life_->mutex);
      if (life_->alive) {
        std::unique_ptr<HandlerNode> self(this);
        auto executor = work_;
        boost::asio::post(executor,
                          [self = std::move(self), ec, payload = std::move(payload)]() mutable {
                            // Runs on the waiter's executor, serial with anyone who may cancel it.
                            self->slot_.clear();
                            Handler handler = std::move(self->handler_);
                            self.reset();
                            std::move(handler)(ec, std::move(payload));
                          });
        return;
      }
    }
    keep_forever(this);
    // The payload is dropped on return: a lock granted to a waiter that can no longer resume is
    // released again.
  }

 private:
  Handler handler_;
  std::decay_t<decltype(boost::asio::prefer(
      std::declval<boost::asio::associated_executor_t<Handler>>(),
      boost::asio::execution::outstanding_work.tracked))>
      work_;
  boost::asio::cancellation_slot slot_;
  std::shared_ptr<ContextLife> life_;
};

// Finishes an operation that needs no waiting; still posted, never inline.
template <class Payload, class Handler>
void finish_now(Handler&& handler, error_code ec, Payload payload) {
  auto* node = new HandlerNode<std::decay_t<Handler>, Payload, std::monostate>(
      std::forward<Handler>(handler));
  node->finish(ec, std::move(payload));
}

template <class Payload, class Extra>
class WaitQueue {
 public:
  using Node = WaitNode<Payload, Extra>;

  // `mutex` is the owner's lock; it must outlive the queue.
  explicit WaitQueue(std::mutex& mutex) : mutex_(mutex) {}
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;
  // Operations still parked when the owner goes away fail with operation_aborted.
  ~WaitQueue() {
    std::vector<Node*> left;
    {
      std::lock_guard lock(mutex_);
      while (Node* node = pop_front())
        left.push_back(node);
    }
    for (Node* node : left)
      node->finish(boost::asio::error::operation_aborted, Payload{});
  }

  // Parks an operation at the back. Call with the owner's lock held.
  template <class Handler>
  Node* push(Handler&& handler, Extra extra = Extra{}) {
    auto* node =
        new HandlerNode<std::decay_t<Handler>, Payload, Extra>(std::forward<Handler>(handler));
    node->extra = std::move(extra);
    link_back(node);
    if (node->slot().is_connected()) {
      node->slot().template emplace<Canceller>(this, node);
    }
    return node;
  }

  // Unlinks and returns the oldest operation that can still resume, or null. Call with the
  // owner's lock held.
  Node* pop_front() {
    while (Node* node = head_) {
      unlink(node);
      if (node->alive())
        return node;
      node->abandon();
    }
    return nullptr;
  }

  // Unlinks every operation for which `pred(node)` holds, oldest first, leaving out those that
  // can no longer resume. Owner's lock held.
  template <class Pred>
  std::vector<Node*> take_if(Pred pred) {
    std::vector<Node*> taken;
    for (Node* node = head_; node != nullptr;) {
      Node* next = node->next_;
      if (!node->alive()) {
        unlink(node);
        node->abandon();
      } else if (pred(*node)) {
        unlink(node);
        taken.push_back(node);
      }
      node = next;
    }
    return taken;
  }

  std::vector<Node*> take_all() {
    return take_if([](const Node&) { return true; });
  }

  bool empty() const { return head_ == nullptr; }
  std::size_t size() const { return size_; }

 private:
  struct Canceller {
    WaitQueue* queue;
    Node* node;
    void operator()(boost::asio::cancellation_type_t type) const {
      if (type != boost::asio::cancellation_type::none)
        queue->cancel(node);
    }
  };

  void cancel(Node* node) {
    {
      std::lock_guard lock(mutex_);
      // Already granted: the grant is on its way and wins.
      if (!node->linked_)
        return;
      unlink(node);
    }
    node->finish(boost::asio::error::operation_aborted, Payload{});
  }

  void link_back(Node* node) {
    node->prev_ = tail_;
    node->next_ = nullptr;
    if (tail_ != nullptr) {
      tail_->next_ = node;
    } else {
      head_ = node;
    }
    tail_ = node;
    node->linked_ = true;
    ++size_;
  }

  void unlink(Node* node) {
    if (node->prev_ != nullptr) {
      node->prev_->next_ = node->next_;
    } else {
      head_ = node->next_;
    }
    if (node->next_ != nullptr) {
      node->next_->prev_ = node->prev_;
    } else {
      tail_ = node->prev_;
    }
    node->prev_ = node->next_ = nullptr;
    node->linked_ = false;
    --size_;
  }

  std::mutex& mutex_;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace vellora::async::detail

/*
 * Follows child coroutines of a task group through each way they can end: returning, failing,
 * being cancelled alone or with the group, and being destroyed with their runtime. Children that
 * count turns put failures in a known order, and children that wait on an inbox stay alive until a
 * test wakes or cancels them, writing what happened to them into a shared log. join() is the point
 * where the group's first unhandled error comes out. Shared pointers held in the coroutine frames
 * show by their counts whether a frame is really gone.
 */
#include "base/async/task_group.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async_support.hpp"
#include "base/async/inbox.hpp"
#include "base/async/select.hpp"
#include "base/async/time.hpp"
#include "base/error.hpp"

namespace vellora::async {
namespace {

using testing::yield_now;

// Ends after `turns` turns of the runtime, with `error` thrown when there is one.
Task<void> end_after(int turns, std::optional<std::string> error) {
  // With zero turns the child ends, or throws, in its very first run.
  for (int i = 0; i < turns; ++i)
    co_await yield_now();
  if (error)
    throw Error(*error);
}

// Waits until its inbox closes, noting that it was cancelled and then taking `unwind` more turns
// before it ends: a join must wait for those too.
Task<void> wait_forever(std::shared_ptr<Inbox<int>> never, int unwind,
                        std::shared_ptr<std::vector<std::string>> log) {
  // Asio reports a cancelled wait by throwing a system_error. A post and a close both end the wait
  // normally and are logged alike as woken.
  try {
    co_await never->next();
    log->push_back("woken");
  } catch (const boost::system::system_error&) {
    log->push_back("cancelled");
  }
  // Cleaning up after a cancel takes turns of its own.
  co_await asio::this_coro::reset_cancellation_state();
  // Without the reset above, the first of these awaits would throw again, because the coroutine
  // still counts as cancelled, and "ended" would never be logged.
  for (int i = 0; i < unwind; ++i)
    co_await yield_now();
  log->push_back("ended");
}

// An empty text stands for a join that did not throw. Exceptions other than Error pass through to
// the test.
std::string join_error(Runtime& runtime, TaskGroup& group) {
  try {
    runtime.block_on(group.join());
  } catch (const Error& e) {
    return e.text();
  }
  return "";
}

TEST(TaskGroup, JoinWaitsForEveryChildAndTheFirstErrorWins) {
  // The turns decide when a child ends relative to its siblings, and own_done whether its error
  // goes to a callback of its own instead of the group.
  struct Child {
    int turns;
    std::optional<std::string> error;
    bool own_done = false;
  };
  struct Case {
    const char* what;
    std::vector<Child> children;
    std::string error;
  };
  // On one thread the turns fix the order of the failures. In the third row the children fail
  // after 5, 2 and 4 turns, so the one with 2 wins although another was spawned before it.
  const Case cases[] = {
      {"none", {}, ""},
      {"all return", {{0, {}}, {3, {}}, {1, {}}}, ""},
      {"the earliest failure, not the first spawned",
       {{5, "relay lost"}, {0, {}}, {2, "capture failed"}, {4, "stats failed"}},
       "capture failed"},
      {"a child with its own done keeps its error", {{0, "handled", true}, {3, {}}}, ""},
      {"a handled error does not hide the group's",
       {{0, "handled", true}, {2, "unhandled"}},
       "unhandled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Runtime runtime(1);
    // Declared after the runtime and so destroyed before it, in every round of the loop.
    TaskGroup group(runtime.strand());
    std::vector<std::string> handled;
    for (const auto& child : c.children) {
      if (child.own_done) {
        group.spawn(end_after(child.turns, child.error), [&handled](std::exception_ptr error) {
          try {
            std::rethrow_exception(error);
          } catch (const Error& e) {
            handled.push_back(e.text());
          }
        });
      } else {
        group.spawn(end_after(child.turns, child.error));
      }
    }
    EXPECT_EQ(join_error(runtime, group), c.error);
    EXPECT_EQ(group.running(), 0u);
    for (const auto& child : c.children) {
      if (child.own_done) {
        // An exact match, which works because no row has more than one child with its own
        // callback.
        EXPECT_EQ(handled, std::vector<std::string>{*child.error});
      }
    }
    // Joined again: the same answer, at once.
    EXPECT_EQ(join_error(runtime, group), c.error);
  }
}

// Children that wait on an inbox nobody posts to, unless a test does.
class WaitingChildren : public ::testing::Test {
 protected:
  static std::shared_ptr<std::vector<std::string>> new_log() {
    return std::make_shared<std::vector<std::string>>();
  }

  // Comes first because members are destroyed in reverse: the group and the inbox go while the
  // runtime still exists.
  Runtime runtime{1};
  std::shared_ptr<Inbox<int>> never = std::make_shared<Inbox<int>>();
  TaskGroup group{runtime.strand()};
};

TEST_F(WaitingChildren, CancelEndsEveryChildAndJoinWaitsUntilTheyHaveUnwound) {
  auto first = new_log();
  auto second = new_log();
  bool done_called = false;
  group.spawn(wait_forever(never, 1, first));
  // Takes five turns longer to unwind than its sibling, so a join that returned after the first
  // child would find this log incomplete.
  group.spawn(wait_forever(never, 6, second), [&](std::exception_ptr) { done_called = true; });
  runtime.block_on([](TaskGroup& g) -> Task<void> {
    // Both children wait before the cancel comes.
    co_await yield_now();
    EXPECT_EQ(g.running(), 2u);
    g.cancel();
    co_await g.join();
  }(group));
  const std::vector<std::string> unwound{"cancelled", "ended"};
  EXPECT_EQ(*first, unwound);
  EXPECT_EQ(*second, unwound);
  EXPECT_TRUE(done_called) << "a child that returned after the cancel reports like any other";
  EXPECT_EQ(group.running(), 0u);
}

TEST(TaskGroup, AChildCancelledBeforeItsTurnNeverStartsAndAClosedGroupRefusesChildren) {
  Runtime runtime(1);
  // Serves as a probe: each coroutine frame that has a copy raises the count, and destroying the
  // frame lowers it.
  auto held = std::make_shared<int>(0);
  runtime.block_on([](std::shared_ptr<int> resource) -> Task<void> {
    TaskGroup group(co_await asio::this_coro::executor);
    bool started = false;
    group.spawn([](bool& s, std::shared_ptr<int>) -> Task<void> {
      s = true;
      co_return;
    }(started, resource));
    // The spawning coroutine has not yielded since the spawn, so the child has had no turn yet.
    group.cancel();
    co_await group.join();
    EXPECT_FALSE(started);

    // Refused after a cancel, a close or a join: the task is dropped with what it holds.
    struct Refusal {
      const char* what;
      void (*end)(TaskGroup&);
    };
    const Refusal refusals[] = {
        {"cancelled", [](TaskGroup& g) { g.cancel(); }},
        {"closed", [](TaskGroup& g) { g.close(); }},
    };
    for (const auto& r : refusals) {
      SCOPED_TRACE(r.what);
      TaskGroup other(co_await asio::this_coro::executor);
      r.end(other);
      EXPECT_TRUE(other.closed());
      auto child = other.spawn([](bool& s, std::shared_ptr<int>) -> Task<void> {
        s = true;
        co_return;
      }(started, resource));
      // A refused spawn answers with an empty handle.
      EXPECT_FALSE(child);
      EXPECT_EQ(other.running(), 0u);
    }
    EXPECT_EQ(resource.use_count(), 2) << "only this frame and the test hold it";
    // One more turn, so that a child queued by mistake would get to run and set the flag.
    co_await yield_now();
    EXPECT_FALSE(started);
  }(held));
  // The coroutine's frame went when block_on returned, which leaves the test's own pointer.
  EXPECT_EQ(held.use_count(), 1);
}

TEST_F(WaitingChildren, AChildsHandleCancelsThatChildAlone) {
  auto kept = new_log();
  auto dropped = new_log();
  group.spawn(wait_forever(never, 0, kept));
  auto child = group.spawn(wait_forever(never, 0, dropped));
  ASSERT_TRUE(child);
  // The handle is passed by copy, and the copy and the original refer to the same child. That is
  // why the test's own handle is empty afterwards.
  runtime.block_on([](TaskGroup& g, TaskGroup::Child c,
                      std::shared_ptr<std::vector<std::string>> log) -> Task<void> {
    co_await yield_now();
    c.cancel();
    // The cancel only asks. The child leaves the count, from 2 to 1, once it has unwound.
    while (g.running() > 1)
      co_await yield_now();
    EXPECT_EQ(*log, (std::vector<std::string>{"cancelled", "ended"}));
  }(group, child, dropped));
  EXPECT_FALSE(child) << "a child that has ended leaves an empty handle";
  EXPECT_TRUE(kept->empty());
  EXPECT_EQ(group.running(), 1u);
  // A single post is enough, as only one child is still waiting on the inbox.
  never->post(1);
  runtime.block_on(group.join());
  EXPECT_EQ(*kept, (std::vector<std::string>{"woken", "ended"}));
}

TEST(TaskGroup, DroppingTheGroupCancelsItsChildrenWithoutWaiting) {
  Runtime runtime(1);
  auto never = std::make_shared<Inbox<int>>();
  auto log = std::make_shared<std::vector<std::string>>();
  runtime.block_on([](std::shared_ptr<Inbox<int>> inbox,
                      std::shared_ptr<std::vector<std::string>> out) -> Task<void> {
    {
      TaskGroup group(co_await asio::this_coro::executor);
      group.spawn(wait_forever(inbox, 2, out));
      co_await yield_now();
    }
    // The group is gone, so there is nothing left to join; the two log entries tell that the child
    // has ended.
    while (out->size() < 2)
      co_await yield_now();
  }(never, log));
  EXPECT_EQ(*log, (std::vector<std::string>{"cancelled", "ended"}));
}

TEST(TaskGroup, AGroupThatGoesWithItsRuntimesLastTasksLeavesTheEndedRuntimeAlone) {
  auto log = std::make_shared<std::vector<std::string>>();
  {
    Runtime runtime(1);
    // The group's only owner is its own child, which waits on a timer of the runtime: the
    // runtime's end destroys both while the child still counts as running.
    auto group = std::make_shared<TaskGroup>(runtime.strand());
    // The first parameter is unnamed but still lives in the child's frame, where it keeps the
    // group alive.
    group->spawn([](std::shared_ptr<TaskGroup>,
                    std::shared_ptr<std::vector<std::string>> out) -> Task<void> {
      out->push_back("waiting");
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await timer.async_wait(asio::use_awaitable);
      out->push_back("woken");
    }(group, log));
    runtime.block_on(yield_now());  // after the child's start, which was posted first
    // Gives up the test's share, so the child's frame becomes the last owner of the group it
    // belongs to.
    group.reset();
  }
  // No "woken" here: the waiting frame was destroyed and never resumed.
  EXPECT_EQ(*log, std::vector<std::string>{"waiting"});
  EXPECT_EQ(log.use_count(), 1) << "the child's frame is gone";
}

TEST(TaskGroup, AnOwnerWaitingInJoinWhenItsRuntimeEndsGoesWithTheRuntime) {
  auto owner = std::make_shared<int>(0);
  // Watches without owning. The pointer itself is moved into the task below, so that the task's
  // frame alone decides when it expires.
  const std::weak_ptr<int> watched = owner;
  {
    Runtime runtime(1);
    auto started = std::make_shared<std::atomic<bool>>(false);
    runtime.spawn([](std::shared_ptr<int> held,
                     std::shared_ptr<std::atomic<bool>> child_started) -> Task<void> {
      TaskGroup group(co_await asio::this_coro::executor);
      group.spawn([](std::shared_ptr<std::atomic<bool>> flag) -> Task<void> {
        *flag = true;
        co_await never();
      }(child_started));
      // The child starts from a later handler, so the owner waits here by then.
      co_await group.join();
      *held = 1;
    }(std::move(owner), started));
    // The flag is set on the runtime's thread and read on this one, hence the atomic.
    testing::wait_until([&] { return started->load(); });
    // The flag is set before the child waits. One more turn on the single thread means that the
    // child's handler has run up to that wait.
    runtime.block_on(yield_now());
  }
  EXPECT_TRUE(watched.expired()) << "the owner's frame, and what it holds, went with the runtime";
}

TEST_F(WaitingChildren, CancellingTheJoinLeavesTheChildrenRunning) {
  auto log = new_log();
  group.spawn(wait_forever(never, 0, log));
  // False means that the time limit ran out: the join was cancelled because its child still waits
  // on the inbox.
  auto joined = runtime.block_on([](TaskGroup& g) -> Task<bool> {
    co_await yield_now();
    auto join = g.join();
    co_return co_await with_timeout(std::chrono::milliseconds(1), std::move(join));
  }(group));
  EXPECT_FALSE(joined);
  EXPECT_EQ(group.running(), 1u);
  EXPECT_TRUE(log->empty());
  // The child was left untouched, so it can still be woken and a second join can wait for it.
  never->post(1);
  runtime.block_on(group.join());
  EXPECT_EQ(*log, (std::vector<std::string>{"woken", "ended"}));
}

}  // namespace
}  // namespace vellora::async

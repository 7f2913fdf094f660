/*
 * Runs small coroutines on runtimes of one or more threads and checks what comes back: results and
 * errors through block_on, escaped exceptions through the log, and thread names through the
 * platform. Further tests stop a runtime from the inside, call block_on from one of its own
 * threads, and end a runtime while its tasks still wait on objects that outlive it. Those objects
 * must then pass over the dead waiters and go on serving live ones.
 */
#include "async_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include "base/log.hpp"

#include <cstdio>
#include <future>
#include <memory>
#include <string>

namespace vellora::async {
namespace {

using testing::yield_now;

// Yields first, so the answer comes from a resumed coroutine and not from its first run.
Task<int> add(int a, int b) {
  co_await yield_now();
  co_return a + b;
}

Task<int> fail(std::string text) {
  co_await yield_now();
  throw Error(std::move(text));
}

TEST(Runtime, BlockOnAnswersTheResultOrRethrows) {
  Runtime runtime(2);
  EXPECT_EQ(runtime.block_on(add(2, 3)), 5);
  try {
    runtime.block_on(fail("no route to the relay"));
    FAIL() << "block_on did not rethrow";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "no route to the relay");
  }
}

Task<void> throw_away() {
  co_await yield_now();
  throw Error("lost");
}

Task<void> throw_at_once() {
  throw Error("the relay went away");
  // Never reached, but it makes the function a coroutine. Without it the throw would leave the
  // call itself, before spawn had a task.
  co_return;
}

// Standard output redirected into a file for as long as it lives; read while tasks still run.
class StdoutFile {
 public:
  // Flushes first, so that text buffered earlier still goes to the old output, then keeps a
  // duplicate of that descriptor for the destructor to restore.
  StdoutFile() : file_(std::tmpfile()) {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    dup2(fileno(file_), STDOUT_FILENO);
  }
  ~StdoutFile() {
    // Has to come before the descriptor is restored, or text still buffered would go to the real
    // output instead of the file.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    std::fclose(file_);
  }
  std::string text() const {
    std::fflush(stdout);
    std::string out;
    char buffer[4096];
    off_t at = 0;
    // The redirected output and the file share one offset. pread leaves it alone, so tasks that
    // write meanwhile keep appending at the end.
    for (ssize_t n; (n = pread(fileno(file_), buffer, sizeof buffer, at)) > 0; at += n) {
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  std::FILE* file_;
  int saved_;
};

TEST(Runtime, EscapedExceptionIsLoggedAtErrorWithItsText) {
  log::install_once();
  Runtime runtime(2);
  std::string out;
  {
    StdoutFile captured;
    runtime.spawn(throw_at_once());
    testing::wait_until([&] {
      // Kept outside the capture's block, so the checks run once standard output is restored and
      // their failure messages can be seen.
      out = captured.text();
      return out.find("task failed") != std::string::npos;
    });
  }
  EXPECT_THAT(out, ::testing::HasSubstr("error tessivar task failed"));
  EXPECT_THAT(out, ::testing::HasSubstr("error=the relay went away"));
}

Task<void> try_block_on(Runtime& runtime, std::promise<std::string> outcome) {
  try {
    runtime.block_on(add(1, 1));
    outcome.set_value("waited");
  } catch (const Error& e) {
    outcome.set_value(e.text());
  }
  co_return;
}

TEST(Runtime, EscapedExceptionEndsOnlyItsTaskAndBlockOnInsideIsRefused) {
  Runtime runtime(2);
  for (int i = 0; i < 4; ++i)
    runtime.spawn(throw_away());
  // A task that would wait for its own runtime is refused instead of deadlocking it.
  std::promise<std::string> outcome;
  // Taken first, because the promise is moved into the task on the next line.
  auto text = outcome.get_future();
  runtime.spawn(try_block_on(runtime, std::move(outcome)));
  EXPECT_EQ(text.get(), "block_on was called on a thread of the same runtime");
  EXPECT_EQ(runtime.block_on(add(20, 22)), 42);

  runtime.stop();
  // A stopped runtime has nobody to run the task, so the call throws rather than waits.
  EXPECT_THROW(runtime.block_on(add(1, 2)), Error);
}

Task<void> stop_from_inside(Runtime& runtime, std::promise<void>& asked) {
  runtime.stop();
  // Set after stop() has returned, so the test thread goes on only when the runtime has been asked
  // to end.
  asked.set_value();
  co_return;
}

TEST(Runtime, StopOnItsOwnThreadOnlyAsksAndTheOwnerJoins) {
  auto runtime = std::make_unique<Runtime>(2);
  std::promise<void> asked;
  runtime->spawn(stop_from_inside(*runtime, asked));
  asked.get_future().wait();
  EXPECT_THROW(runtime->block_on(add(1, 1)), Error);
  // Destroyed on the test thread, which can join the workers; a worker could not join itself.
  runtime.reset();
}

Task<std::string> thread_name() {
  // Linux allows 15 characters and a terminator. "vellora-capture-thread" is therefore cut to
  // "vellora-capture", and with two threads "vellora-commands" is cut to 13 characters to leave
  // room for "-0" or "-1".
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  co_return std::string(name);
}

TEST(Runtime, ThreadsCarryNamesLinuxAccepts) {
  struct Case {
    std::string given;
    std::string expected;
  };
  for (const auto& [given, expected] : {Case{"vellora-stream", "vellora-stream"},
                                        Case{"vellora-capture-thread", "vellora-capture"}}) {
    Runtime runtime(1, given);
    EXPECT_EQ(runtime.block_on(thread_name()), expected);
  }
  Runtime several(2, "vellora-commands");
  EXPECT_THAT(several.block_on(thread_name()),
              ::testing::AnyOf("vellora-comma-0", "vellora-comma-1"));
  EXPECT_GE(Runtime::default_threads(), 2u);
}

Task<void> wait_for_change(Watched<int>& value) {
  co_await value.changed(0);
}
Task<void> wait_for_lock(AsyncMutex& mutex) {
  auto guard = co_await mutex.lock();
}
Task<void> wait_for_value(Channel<int>& channel) {
  co_await channel.receive();
}

TEST(Runtime, WaitersOfAnEndedRuntimeAreSkippedAndNothingIsHandedToThem) {
  Watched<int> value(0);
  AsyncMutex mutex;
  Channel<int> channel(1);
  auto held = mutex.try_lock();
  {
    Runtime stream(1, "vellora-stream");
    stream.spawn(wait_for_change(value));
    stream.spawn(wait_for_lock(mutex));
    stream.spawn(wait_for_value(channel));
    testing::wait_until([&] { return value.watchers() == 1 && mutex.waiting() == 1; });
    // The channel's waiter is not among the counts polled above. On the single thread one more
    // turn lets the third task, spawned earlier, reach its receive.
    stream.block_on(testing::yield_now());
  }
  EXPECT_TRUE(value.set(1));
  held.reset();
  // Would fail if the release had handed the lock to the dead waiter. The guard is a temporary, so
  // the mutex is free again at once.
  EXPECT_TRUE(mutex.try_lock());
  ASSERT_TRUE(channel.try_send(5));
  // The value is still in the channel, so it was not given to the receiver that went with its
  // runtime.
  EXPECT_EQ(channel.try_receive(), 5);

  // A live runtime is still served after the ended one's waiters were passed over.
  Runtime commands(2);
  auto guard = mutex.try_lock();
  commands.spawn(wait_for_lock(mutex));
  testing::wait_until([&] { return mutex.waiting() == 1; });
  guard.reset();
  testing::wait_until([&] { return mutex.waiting() == 0 && mutex.try_lock().has_value(); });
}

}  // namespace
}  // namespace vellora::async

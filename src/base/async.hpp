#pragma once
// The asynchronous runtime and its primitives (Boost.Asio with C++20 coroutines):
//   Runtime                    threads that run tasks; spawn, block_on, stop
//   AsyncMutex, Locked<T>      FIFO locks for tasks, held across waits if need be
//   Watched<T>                 a value with a version that wakes watchers only on change
//   oneshot<T>(), Channel<T>   a single answer; a bounded FIFO stream with back-pressure
//   Inbox<T>                   an unbounded, closeable queue that never makes a producer wait
//   TaskGroup                  child tasks cancelled and awaited together; the first error wins
//   sleep_for, with_timeout    time on an injectable Clock (ManualClock in tests)
//   run_blocking               blocking work on a thread pool, awaited from a task
#include "base/async/blocking.hpp"
#include "base/async/channel.hpp"
#include "base/async/inbox.hpp"
#include "base/async/mutex.hpp"
#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "base/async/task_group.hpp"
#include "base/async/time.hpp"
#include "base/async/watched.hpp"

/*
 * Supplies what the affinity checks ask about executors and threads, and ends the process when a
 * rule is broken.
 */
#include "base/async/affinity.hpp"

#include <boost/asio/detail/thread_context.hpp>
#include <boost/asio/strand.hpp>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vellora::async {

namespace {
thread_local bool ui_thread = false;
}  // namespace

namespace detail {

void affinity_broken(const char* what, const char* rule) {
  std::fprintf(stderr, "thread affinity broken: %s %s\n", what, rule);
  std::fflush(stderr);
  std::abort();
}

std::optional<asio::io_context::executor_type> context_of(const Executor& executor) {
  using Context = asio::io_context::executor_type;
  // A strand is unwrapped so that it compares equal to its runtime; for other executor kinds the
  // empty result makes check_task skip its test.
  if (const auto* strand = executor.target<asio::strand<Context>>())
    return strand->get_inner_executor();
  if (const auto* context = executor.target<Context>())
    return *context;
  return std::nullopt;
}

bool inside_a_runtime() {
  return asio::detail::thread_context::top_of_thread_call_stack() != nullptr;
}

}  // namespace detail

// The earlier value is kept so that scopes can nest: ending an inner one leaves the thread marked.
UiThreadScope::UiThreadScope() : was_(std::exchange(ui_thread, true)) {}

UiThreadScope::~UiThreadScope() {
  ui_thread = was_;
}

bool on_ui_thread() {
  return ui_thread;
}

}  // namespace vellora::async

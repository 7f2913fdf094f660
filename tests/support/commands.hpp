#pragma once
// Calls a command through the dispatcher as a window does, and waits for its answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "base/json.hpp"

namespace vellora::testing {

// For tests that look at no event: every one is dropped.
class NoEvents final : public app::Events {
 public:
  void emit(std::string_view, const json::Value&) override {}
};

// What a command answered: `text` is the reply as the window gets it, the answer's JSON or, for a
// failure, the error as a JSON string.
struct Answer {
  bool ok = false;
  std::string text;
  friend bool operator==(const Answer&, const Answer&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Answer& a) {
    return out << (a.ok ? "ok " : "error ") << a.text;
  }
};

// The answer with a failure's JSON string unwrapped to the error's own text.
inline Answer error_as_text(Answer answer) {
  if (!answer.ok)
    answer.text = json::parse(answer.text).as_string();
  return answer;
}

// Invokes `name` as `window` does; the future gets its answer.
inline std::future<Answer> start(
    app::Dispatcher& dispatcher, std::string name,
    std::variant<std::string, std::vector<std::uint8_t>> args = std::string("{}"),
    std::string window = "main") {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answered = promise->get_future();
  const std::string called = name;
  app::Call c{std::move(name), std::move(args), std::move(window),
              [promise](bool ok, std::string text) {
                promise->set_value({ok, std::move(text)});
              }};
  EXPECT_TRUE(dispatcher.invoke(std::move(c))) << called;
  return answered;
}

// Invokes `name` as `window` does and waits for its answer.
inline Answer call(app::Dispatcher& dispatcher, std::string name,
                   std::variant<std::string, std::vector<std::uint8_t>> args = std::string("{}"),
                   std::string window = "main") {
  return start(dispatcher, std::move(name), std::move(args), std::move(window)).get();
}

}  // namespace vellora::testing

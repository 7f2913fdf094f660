#pragma once
// A value or the error that kept it from being made: the one way a result that may fail travels
// without an exception (across threads, through inboxes, in records). An error always reaches
// someone: `value()` on an error throws it, so a caller that forgets to look still hears of it.
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.hpp"

namespace vellora {

template <typename T>
class [[nodiscard]] Expected {
  static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>, "an Expected<Error> says nothing");

 public:
  using value_type = T;

  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return checked(), std::get<0>(state_); }
  const T& value() const& { return checked(), std::get<0>(state_); }
  T&& value() && { return checked(), std::get<0>(std::move(state_)); }

  T& operator*() & { return std::get<0>(state_); }
  const T& operator*() const& { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }

  // The error; only when there is no value.
  const Error& error() const { return std::get<1>(state_); }

 private:
  void checked() const {
    if (!has_value())
      throw std::get<1>(state_);
  }

  std::variant<T, Error> state_;
};

// A step that makes nothing but may fail.
template <>
class [[nodiscard]] Expected<void> {
 public:
  using value_type = void;

  Expected() = default;
  Expected(Error error) : error_(std::move(error)), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  void value() const {
    if (failed_)
      throw error_;
  }
  const Error& error() const { return error_; }

 private:
  Error error_{""};
  bool failed_ = false;
};

// Runs `make` and gives its result, or the vellora::Error (or any standard exception, as an Error
// with its text) it threw.
template <typename Make>
auto catching(Make&& make) -> Expected<std::invoke_result_t<Make>> {
  using T = std::invoke_result_t<Make>;
  try {
    if constexpr (std::is_void_v<T>) {
      make();
      return {};
    } else {
      return make();
    }
  } catch (const Error& e) {
    return e;
  } catch (const std::exception& e) {
    return Error(error_text(e));
  }
}

}  // namespace vellora

#pragma once
// Visits a std::variant with one lambda per alternative.

namespace vellora {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace vellora

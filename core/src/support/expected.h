// Expected<T, E>: a value or a structured error, for operations whose failure carries more than a
// message text (a YAML position, an error kind). Plain message failures use Result<T>.
//
//   Expected<YamlNode, YamlError> r = parse_yaml(text);
//   if (!r) return format(r.error());
//   use(*r);
#pragma once

#include <utility>
#include <variant>

namespace morva::support {

// Wraps an error value so that Expected<T, E> can be built from it even when T and E convert
// into each other.
template <typename E>
struct Unexpected {
  E error;
};
template <typename E>
Unexpected(E) -> Unexpected<E>;

template <typename T, typename E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <typename F>
  Expected(Unexpected<F> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Precondition: ok().
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Precondition: !ok().
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

}  // namespace morva::support

// Result<T, E>: the value of a core operation or its failure.
//
// Core operations never throw for control flow; they return a Result. The failure is an Error (a
// message text that upper layers embed unchanged, adding their own context in front: "{}: {}") unless
// the operation's failure carries more, such as a YAML position (Result<YamlNode, YamlError>) or an
// error kind; a structured error is just another E.
//
//   Result<int> parse(std::string_view s);
//   auto r = parse("12");
//   if (!r) return Error{"bad number: " + r.error()};     // error(): the message for Error, else the E
//   use(*r);
//
// MORVA_TRY and MORVA_ASSIGN_OR_RETURN pass any Result's failure up unchanged, whatever its E.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace morva {

struct [[nodiscard]] Error {
  std::string message;
};

// Wraps an error value so that a Result can be built from it even where T and E convert into each
// other.
template <typename E>
struct Unexpected {
  E error;
};
template <typename E>
Unexpected(E) -> Unexpected<E>;

template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E e) : v_(std::in_place_index<1>, std::move(e)) {}
  template <typename F>
  Result(Unexpected<F> u) : v_(std::in_place_index<1>, std::move(u.error)) {}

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

  // Precondition: !ok(). For Error the message text, otherwise the error itself.
  decltype(auto) error() const& {
    if constexpr (std::is_same_v<E, Error>)
      return static_cast<const std::string&>(std::get<1>(v_).message);
    else
      return static_cast<const E&>(std::get<1>(v_));
  }
  decltype(auto) error() && {
    if constexpr (std::is_same_v<E, Error>)
      return static_cast<std::string&&>(std::get<1>(v_).message);
    else
      return static_cast<E&&>(std::get<1>(v_));
  }
  E take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// A Result without a value: success, or the failure.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E e) : err_(std::move(e)) {}
  template <typename F>
  Result(Unexpected<F> u) : err_(std::move(u.error)) {}

  [[nodiscard]] bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }

  // Precondition: !ok().
  decltype(auto) error() const& {
    if constexpr (std::is_same_v<E, Error>)
      return static_cast<const std::string&>(err_->message);
    else
      return static_cast<const E&>(*err_);
  }
  E take_error() && { return std::move(*err_); }

 private:
  std::optional<E> err_;
};

using Status = Result<void>;

}  // namespace morva

// Returns the failure of `expr` from the enclosing function unchanged.
#define MORVA_TRY(expr)                                                  \
  do {                                                                   \
    auto morva_try_r_ = (expr);                                          \
    if (!morva_try_r_.ok()) return std::move(morva_try_r_).take_error(); \
  } while (0)

#define MORVA_CONCAT_INNER(a, b) a##b
#define MORVA_CONCAT(a, b) MORVA_CONCAT_INNER(a, b)
// Declares `lhs` from the value of `expr`, or returns its failure unchanged.
#define MORVA_ASSIGN_OR_RETURN(lhs, expr) \
  MORVA_ASSIGN_OR_RETURN_IMPL(MORVA_CONCAT(morva_aor_, __LINE__), lhs, expr)
#define MORVA_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)  \
  auto tmp = (expr);                                 \
  if (!tmp.ok()) return std::move(tmp).take_error(); \
  lhs = std::move(tmp).value()

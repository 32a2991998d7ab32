// Result<T>: the value of a core operation or the text of its failure.
//
// Core operations never throw for control flow; they return Result<T>. The error is a message text
// that upper layers embed unchanged, adding their own context in front ("{}: {}").
//
//   Result<int> parse(std::string_view s);
//   auto r = parse("12");
//   if (!r) return Error{"bad number: " + r.error()};
//   use(*r);
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace morva {

struct [[nodiscard]] Error {
  std::string message;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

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
  const std::string& error() const { return std::get<1>(v_).message; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

// A Result without a value: success, or the failure's text.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e.message)), failed_(true) {}
  [[nodiscard]] bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return err_; }
  Error take_error() && { return Error{std::move(err_)}; }

 private:
  std::string err_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace morva

// Returns the failure of `expr` from the enclosing function unchanged.
#define MORVA_TRY(expr)                                            \
  do {                                                             \
    auto morva_try_r_ = (expr);                                    \
    if (!morva_try_r_.ok()) return std::move(morva_try_r_).take_error(); \
  } while (0)

#define MORVA_CONCAT_INNER(a, b) a##b
#define MORVA_CONCAT(a, b) MORVA_CONCAT_INNER(a, b)
// Declares `lhs` from the value of `expr`, or returns its failure unchanged.
#define MORVA_ASSIGN_OR_RETURN(lhs, expr) \
  MORVA_ASSIGN_OR_RETURN_IMPL(MORVA_CONCAT(morva_aor_, __LINE__), lhs, expr)
#define MORVA_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)         \
  auto tmp = (expr);                                        \
  if (!tmp.ok()) return std::move(tmp).take_error();        \
  lhs = std::move(tmp).value()

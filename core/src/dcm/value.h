// DicomValue: the typed value of one element as every subsystem exchanges it, with its display text.
//
//   DicomValue v = DicomValue::int_list({1, 2, 3});
//   v.display();   // "[1, 2, 3]"
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace morva::dcm {

struct NoneValue {
  friend bool operator==(NoneValue, NoneValue) { return true; }
};
struct Unsupported {
  std::string text;  // why the element has no usable form ("Sequence not supported")
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};

class DicomValue {
 public:
  // The variant order is the public order of the kinds.
  enum class Kind { Int = 0, Float, Str, StrList, IntList, FloatList, None, Unsupported };
  using Variant = std::variant<std::int64_t, double, std::string, std::vector<std::string>,
                               std::vector<std::int64_t>, std::vector<double>, NoneValue, Unsupported>;

  DicomValue() : v_(NoneValue{}) {}
  static DicomValue integer(std::int64_t i) { return DicomValue(Variant(std::in_place_index<0>, i)); }
  static DicomValue floating(double d) { return DicomValue(Variant(std::in_place_index<1>, d)); }
  static DicomValue str(std::string s) { return DicomValue(Variant(std::in_place_index<2>, std::move(s))); }
  static DicomValue str_list(std::vector<std::string> v) {
    return DicomValue(Variant(std::in_place_index<3>, std::move(v)));
  }
  static DicomValue int_list(std::vector<std::int64_t> v) {
    return DicomValue(Variant(std::in_place_index<4>, std::move(v)));
  }
  static DicomValue float_list(std::vector<double> v) {
    return DicomValue(Variant(std::in_place_index<5>, std::move(v)));
  }
  static DicomValue none() { return DicomValue(); }
  static DicomValue unsupported(std::string why) {
    return DicomValue(Variant(std::in_place_index<7>, Unsupported{std::move(why)}));
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is(Kind k) const { return kind() == k; }
  const Variant& variant() const { return v_; }
  Variant& variant() { return v_; }

  // Accessors; precondition: the kind matches.
  std::int64_t as_int() const { return std::get<0>(v_); }
  double as_float() const { return std::get<1>(v_); }
  const std::string& as_str() const { return std::get<2>(v_); }
  const std::vector<std::string>& as_str_list() const { return std::get<3>(v_); }
  const std::vector<std::int64_t>& as_int_list() const { return std::get<4>(v_); }
  const std::vector<double>& as_float_list() const { return std::get<5>(v_); }
  const std::string& unsupported_text() const { return std::get<7>(v_).text; }

  // The display text: decimal ints, shortest positional floats, lists as "[a, b]", None as "",
  // Unsupported as "Unsupported(text)".
  std::string display() const;
  void append_display(std::string& out) const;

  friend bool operator==(const DicomValue& a, const DicomValue& b) { return a.v_ == b.v_; }

 private:
  explicit DicomValue(Variant v) : v_(std::move(v)) {}
  Variant v_;
};

}  // namespace morva::dcm

/*
 * Holds either a value at variant index 0 or an error at index 1. The state is told by index and
 * not by type, so T and E may be the same type.
 */
#pragma once

#include <utility>
#include <variant>

namespace parlune {

// A value or a failure, never an exception.
template <typename T, typename E>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Check ok() first: std::get throws std::bad_variant_access when the other alternative is held.
  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const E& error() const { return std::get<1>(v_); }

 private:
  template <std::size_t I, typename U>
  Result(std::in_place_index_t<I> i, U&& u) : v_(i, std::forward<U>(u)) {}
  std::variant<T, E> v_;
};

}  // namespace parlune

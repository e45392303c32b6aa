// Conversions between the page's JSON values and the parameters and results of bound C++
// callables. Numbers, booleans and strings are checked strictly (a page's 1.5 never becomes
// the int 1, nor 2^40 an int that wrapped); every other type converts through nlohmann::json
// (its from_json / to_json, e.g. NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE), and a failure names
// the argument.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace vyn {

// A page's argument that the callable's parameter cannot take; the page's promise is
// rejected with what().
class ArgumentError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// nlohmann's messages start with "[json.exception.type_error.302] ".
inline std::string plain_json_message(const std::string& text) {
    if (!text.empty() && text[0] == '[') {
        std::size_t end = text.find("] ");
        if (end != std::string::npos) {
            return text.substr(end + 2);
        }
    }
    return text;
}

inline std::string json_kind(const nlohmann::json& value) {
    return std::string(value.type_name()) + " " +
           value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).substr(0, 40);
}

// The page's value as a T; ArgumentError whose text starts with `where`.
template <class T>
T from_page(const nlohmann::json& value, const std::string& where) {
    if constexpr (std::is_same_v<T, nlohmann::json>) {
        return value;
    } else if constexpr (is_optional<T>::value) {
        if (value.is_null()) {
            return std::nullopt;
        }
        return from_page<typename T::value_type>(value, where);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) {
            throw ArgumentError(where + " must be true or false, not " + json_kind(value));
        }
        return value.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        using limits = std::numeric_limits<T>;
        if (value.is_number_unsigned()) {
            unsigned long long number = value.get<unsigned long long>();
            if (number > static_cast<unsigned long long>(limits::max())) {
                throw ArgumentError(where + " is out of range: " + json_kind(value));
            }
            return static_cast<T>(number);
        }
        if (value.is_number_integer()) {
            long long number = value.get<long long>();
            bool fits = limits::is_signed
                            ? number >= static_cast<long long>(limits::min()) &&
                                  number <= static_cast<long long>(limits::max())
                            : number >= 0 && static_cast<unsigned long long>(number) <=
                                                 static_cast<unsigned long long>(limits::max());
            if (!fits) {
                throw ArgumentError(where + " is out of range: " + json_kind(value));
            }
            return static_cast<T>(number);
        }
        // A whole number written with a fraction part (2.0) is taken; 2.5 is not.
        if (value.is_number_float() && std::isfinite(value.get<double>()) &&
            std::floor(value.get<double>()) == value.get<double>()) {
            double number = value.get<double>();
            double bound = std::ldexp(1.0, limits::digits);
            if (number >= bound || number < (limits::is_signed ? -bound : 0.0)) {
                throw ArgumentError(where + " is out of range: " + json_kind(value));
            }
            return static_cast<T>(number);
        }
        throw ArgumentError(where + " must be an integer, not " + json_kind(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!value.is_number()) {
            throw ArgumentError(where + " must be a number, not " + json_kind(value));
        }
        return value.get<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) {
            throw ArgumentError(where + " must be a string, not " + json_kind(value));
        }
        return value.get<std::string>();
    } else {
        try {
            return value.get<T>();
        } catch (const nlohmann::json::exception& error) {
            throw ArgumentError(where + ": " + plain_json_message(error.what()));
        }
    }
}

// The parameters and result of a callable: function, function pointer, lambda or any
// object with one operator().
template <class F>
struct signature : signature<decltype(&F::operator())> {};
template <class R, class... A>
struct signature<R(A...)> {
    using result = R;
    using args = std::tuple<A...>;
};
template <class R, class... A>
struct signature<R(A...) noexcept> : signature<R(A...)> {};
template <class R, class... A>
struct signature<R (*)(A...)> : signature<R(A...)> {};
template <class R, class... A>
struct signature<R (*)(A...) noexcept> : signature<R(A...)> {};
template <class C, class R, class... A>
struct signature<R (C::*)(A...)> : signature<R(A...)> {};
template <class C, class R, class... A>
struct signature<R (C::*)(A...) const> : signature<R(A...)> {};
template <class C, class R, class... A>
struct signature<R (C::*)(A...) noexcept> : signature<R(A...)> {};
template <class C, class R, class... A>
struct signature<R (C::*)(A...) const noexcept> : signature<R(A...)> {};

// How many of the last N types are std::optional (arguments the page may leave out).
template <class Tuple, std::size_t N>
constexpr std::size_t optional_tail() {
    if constexpr (N == 0) {
        return 0;
    } else if constexpr (is_optional<std::decay_t<std::tuple_element_t<N - 1, Tuple>>>::value) {
        return 1 + optional_tail<Tuple, N - 1>();
    } else {
        return 0;
    }
}

}  // namespace detail
}  // namespace vyn

#pragma once

// All that the header of a coded type needs. The coding itself is in JsonCoding.h, which only sources include.

#include <array>
#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>
#include <optional>
#include <string_view>

namespace nimbrel {

class Json;
class JsonReader;

template <class T>
concept DescribedEnum = boost::describe::has_describe_enumerators<T>::value;

/// The cases in the order of their declaration.
template <DescribedEnum Enum>
constexpr auto allCases() {
    return []<template <class...> class List, class... Cases>(List<Cases...>) {
        return std::array<Enum, sizeof...(Cases)>{Cases::value...};
    }(boost::describe::describe_enumerators<Enum>{});
}

/// The name of the case.
template <DescribedEnum Enum>
constexpr std::string_view rawValue(Enum value) {
    std::string_view name;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<Enum>>([&](auto each) {
        if (each.value == value) name = each.name;
    });
    return name;
}

template <DescribedEnum Enum>
constexpr std::optional<Enum> fromRawValue(std::string_view name) {
    for (Enum value : allCases<Enum>()) {
        if (rawValue(value) == name) return value;
    }
    return std::nullopt;
}

} // namespace nimbrel

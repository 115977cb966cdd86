/*
 * Prints values in failure messages and builds them from short literals. The `PrintTo` overloads
 * stand in `nimbrel` rather than `test` so that argument-dependent lookup finds them for that
 * namespace's types.
 */
#pragma once

// Short ways to write values in tests, and their printing in failure messages.

#include <ostream>

#include "Base/Date.h"
#include "Base/UUID.h"
#include "Localization/L10n.h"
#include "Net/DomainName.h"
#include "Net/IPv4Network.h"

namespace nimbrel {

template <Text::Describable Value>
void PrintTo(const Value& value, std::ostream* out) {
    *out << value.description();
}

template <DescribedEnum Enum>
void PrintTo(const Enum& value, std::ostream* out) {
    *out << rawValue(value);
}

inline void PrintTo(Date date, std::ostream* out) {
    *out << std::fixed << date.since1970;
}

namespace test {

inline IPv4Address ip(std::string_view text) {
    return IPv4Address::parse(text).value();
}

inline IPv4Network net(std::string_view text) {
    return IPv4Network::parse(text).value();
}

inline DomainName domain(std::string_view text) {
    return DomainName::parse(text).value();
}

/// 00000000-0000-0000-0000-0000000000NN.
constexpr UUID uuid(std::uint8_t number) {
    // The number fills the last byte, so NN is hexadecimal: 16 ends in 10.
    UUID id;
    id.bytes.back() = number;
    return id;
}

template <class Body>
auto inEnglish(Body&& body) {
    return L10n::withLanguage(AppLanguage::en, std::forward<Body>(body));
}

} // namespace test
} // namespace nimbrel

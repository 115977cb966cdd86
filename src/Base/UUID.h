#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

/// Orders as its text does. The default value is all zeros.
struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    static UUID random();
    /// The 8-4-4-4-12 form, in either case.
    static std::optional<UUID> parse(std::string_view text);
    /// The 8-4-4-4-12 form, in upper case.
    std::string description() const;

    auto operator<=>(const UUID&) const = default;
};

} // namespace nimbrel

template <>
struct std::hash<nimbrel::UUID> {
    std::size_t operator()(const nimbrel::UUID& id) const noexcept {
        return std::hash<std::string_view>{}({reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()});
    }
};

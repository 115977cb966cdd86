#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Text.h"

namespace nimbrel {

/// A Russian sentence with "%@" for each inserted value and "%%" for a percent sign. A key that disagrees with the
/// number of its values does not compile.
template <std::size_t valueCount>
struct TextKey {
    consteval TextKey(const char* literal) : text(literal) {
        std::size_t places = 0;
        for (std::size_t at = text.find('%'); at != text.npos; at = text.find('%', at + 2)) {
            if (text.at(at + 1) == '@') {
                ++places;
            } else if (text[at + 1] != '%') {
                throw "a percent sign is written %%";
            }
        }
        if (places != valueCount) throw "the key needs one %@ for each value";
    }

    std::string_view text;
};

/// A text that is not yet in any language: its Russian key and the values inserted into it.
struct LocalizedText {
    /// A value is a text, an integer, or anything with a `description()`.
    template <class... Values>
    explicit LocalizedText(TextKey<sizeof...(Values)> russian, const Values&... values)
        : key(russian.text), arguments{argumentText(values)...} {}

    /// The Russian text with its values written in.
    std::string rendered() const;

    std::string_view key;
    std::vector<std::string> arguments;

private:
    template <class Value>
    static std::string argumentText(const Value& value) {
        if constexpr (std::integral<Value>) {
            return std::to_string(value);
        } else if constexpr (Text::Describable<Value>) {
            return std::string(value.description());
        } else {
            return std::string(value);
        }
    }
};

} // namespace nimbrel

/*
 * Writes a Json tree as text in one pass, appending to a single string. `write` selects the `put`
 * overload for the stored type, and the overloads for lists and objects come back to `write` for
 * their parts, so the recursion is as deep as the tree. The style governs slashes, dates and white
 * space; `depth` counts the open containers for the indentation.
 */
#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "Base/Json.h"
#include "Base/Text.h"

namespace nimbrel {
namespace {

class Writer {
public:
    explicit Writer(JsonStyle chosen) : style(chosen) {}

    void write(const Json& json) {
        std::visit([this](const auto& content) { put(content); }, json.value());
    }

    std::string out;

private:
    void put(std::nullptr_t) { out += "null"; }
    void put(bool value) { out += value ? "true" : "false"; }
    void put(std::int64_t value) { out += std::to_string(value); }
    void put(std::uint64_t value) { out += std::to_string(value); }

    void put(double value) {
        // JSON has no text for infinity or NaN.
        if (!std::isfinite(value)) return put(nullptr);
        char digits[400]; // the longest double in fixed form has 327 characters
        // Negative zero equals 0 and is replaced, so it gives "0" and not "-0". Fixed form writes
        // 443.0 as "443", which parses as an integer; `JsonReader::number` accepts that.
        out.append(digits,
                   std::to_chars(digits, std::end(digits), value == 0 ? 0.0 : value, std::chars_format::fixed).ptr);
    }

    // `Date::startOf2001()` becomes 978307200 for the helper and 0 in the profiles file.
    void put(Date date) {
        switch (style) {
            case JsonStyle::helper: return put(date.since1970);
            case JsonStyle::profilesFile: return put(date - Date::startOf2001());
            case JsonStyle::document: return put(date.iso8601());
        }
    }

    void put(const std::string& text) {
        // The repaired text comes back through this check, so `Text::repaired` has to return valid
        // UTF-8 for the recursion to end.
        if (!Text::isValidUTF8(text)) return put(Text::repaired(text));
        out += '"';
        for (char byte : text) putEscaped(byte);
        out += '"';
    }

    void putEscaped(char byte) {
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += style == JsonStyle::helper ? "\\/" : "/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(byte) < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<int>(byte));
                } else {
                    out += byte;
                }
        }
    }

    void put(const Json::Array& elements) {
        putContainer('[', elements, ']', [this](const Json& element) { write(element); });
    }

    void put(const Json::Object& members) {
        putContainer('{', members, '}', [this](const auto& member) {
            // A key is escaped and repaired like any other text.
            put(member.first);
            out += isIndented() ? ": " : ":";
            write(member.second);
        });
    }

    template <class Items, class PutItem>
    void putContainer(char opening, const Items& items, char closing, PutItem putItem) {
        out += opening;
        ++depth;
        const char* separator = "";
        for (const auto& item : items) {
            // Yields nothing before the first item and a comma before each later one.
            out += std::exchange(separator, ",");
            breakLine();
            putItem(item);
        }
        // Lowered before the line break, so that the closing bracket stands one level left of the
        // items. An empty container stays on one line, as [] or {}.
        --depth;
        if (!items.empty()) breakLine();
        out += closing;
    }

    void breakLine() {
        if (isIndented()) out.append("\n").append(2 * depth, ' ');
    }

    bool isIndented() const { return style != JsonStyle::helper; }

    JsonStyle style;
    std::size_t depth = 0;
};

} // namespace

std::string Json::write(JsonStyle style) const {
    Writer writer(style);
    writer.write(*this);
    // `out` is a member, which a return statement would copy without the move.
    return std::move(writer.out);
}

} // namespace nimbrel

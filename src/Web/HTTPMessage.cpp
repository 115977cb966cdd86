#include "Web/HTTPMessage.h"

#include "Base/Text.h"

namespace nimbrel {

std::optional<std::string> headerValue(const HTTPHeaders& headers, std::string_view name) {
    std::string wanted = Text::lowercased(name);
    for (const auto& [key, value] : headers) {
        if (Text::lowercased(key) == wanted) return value;
    }
    return std::nullopt;
}

} // namespace nimbrel

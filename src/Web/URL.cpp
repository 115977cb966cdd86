#include "Web/URL.h"

#include <fmt/format.h>

namespace nimbrel::URL {
namespace {

std::string_view upToQuery(std::string_view url) {
    return url.substr(0, url.find_first_of("?#"));
}

bool isUnreserved(char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           std::string_view("-._~").find(byte) != std::string_view::npos;
}

std::string percentEncoded(std::string_view text) {
    std::string encoded;
    for (char byte : text) {
        encoded += isUnreserved(byte) ? std::string(1, byte) : fmt::format("%{:02X}", static_cast<unsigned char>(byte));
    }
    return encoded;
}

} // namespace

std::string appendingPath(std::string_view base, std::string_view path) {
    std::string_view head = upToQuery(base);
    std::string_view tail = base.substr(head.size());
    while (head.ends_with('/')) head.remove_suffix(1);
    while (path.starts_with('/')) path.remove_prefix(1);
    return fmt::format("{}/{}{}", head, path, tail);
}

std::string withQuery(std::string_view url, std::string_view name, std::string_view value) {
    return fmt::format("{}?{}={}", upToQuery(url), percentEncoded(name), percentEncoded(value));
}

} // namespace nimbrel::URL

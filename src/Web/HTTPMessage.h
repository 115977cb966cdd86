#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Base/Date.h"

namespace nimbrel {

/// Names and values, in the order in which they travel.
using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

/// The first value under a name, whatever its letter case.
std::optional<std::string> headerValue(const HTTPHeaders& headers, std::string_view name);

struct HTTPRequest {
    std::string method = "GET";
    std::string url;
    HTTPHeaders headers;
    /// Sent byte for byte.
    std::optional<std::string> body;
    /// For the whole exchange.
    Seconds timeout = 60;

    std::optional<std::string> header(std::string_view name) const { return headerValue(headers, name); }
};

struct HTTPResponse {
    int status = 200;
    std::string body;
    HTTPHeaders headers;

    std::optional<std::string> header(std::string_view name) const { return headerValue(headers, name); }
};

} // namespace nimbrel

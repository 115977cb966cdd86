#pragma once

#include <string>
#include <vector>

#include "Models/InternalProfile.h"

namespace nimbrel {

/// What a profile can take over from an openfortivpn configuration file.
struct FortiConfImport {
    std::string host;
    std::int64_t port = InternalProfile::defaultPort;
    std::string username;
    std::string password;
    std::string realm;
    std::vector<std::string> trustedCertificates;

    bool operator==(const FortiConfImport&) const = default;
};

} // namespace nimbrel

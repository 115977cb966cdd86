#pragma once

#include "Platform/Linux/HoldServer.h"

namespace nimbrel::lab {

/// The hold as it was: resolved sends its names to the discard port of loopback, where anyone may bind who may bind so
/// low a port, and nothing refuses them there.
class HoldOnTheDiscardPort final : public HoldServing {
public:
    std::string address() const override { return "127.0.0.1:9"; }
    std::shared_ptr<void> serve(const std::string& /*link*/, int /*tun*/) const override {
        return std::make_shared<bool>(true);
    }
};

} // namespace nimbrel::lab

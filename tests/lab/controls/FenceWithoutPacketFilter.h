#pragma once

#include <memory>

#include "Platform/FenceKeeping.h"

namespace nimbrel::lab {

/// The fence with its rules and routes alone: the packet filter is never asked to refuse anything, to show what its
/// layer closes.
class FenceWithoutPacketFilter final : public FenceKeeping {
public:
    explicit FenceWithoutPacketFilter(std::shared_ptr<FenceKeeping> inner) : fence(std::move(inner)) {}

    FenceRepair restoreAndPrune() override { return fence->restoreAndPrune(); }
    FenceRemoval removeUnwanted() override { return fence->removeUnwanted(); }
    std::vector<std::string> list() override { return fence->list(); }
    std::vector<std::string> removeAllButSettings() override { return fence->removeAllButSettings(); }
    std::optional<std::string> detour(IPv4Address destination, const std::optional<std::string>& link) override {
        return fence->detour(destination, link);
    }

private:
    std::shared_ptr<FenceKeeping> fence;
};

} // namespace nimbrel::lab

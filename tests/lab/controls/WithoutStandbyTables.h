#pragma once

#include "Platform/Linux/StandbyFence.h"

namespace nimbrel::lab {

/// No table of our own beneath the main one: what another program deletes of the main table is left to the repairs,
/// to show what the tables close meanwhile.
class WithoutStandbyTables final : public StandbyFencing {
public:
    void follow(std::span<const RouteSpec> /*added*/, std::span<const RouteSpec> /*deleted*/) override {}
    FenceRemoval matchMainTable() override { return {}; }
    FenceRepair restoreAndPrune() override { return {}; }
};

} // namespace nimbrel::lab

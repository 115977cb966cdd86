#pragma once

#include "Engine/EngineContext.h"
#include "Engine/SystemSettings/Ledger.h"

namespace nimbrel {

/// The engine's ledger and "ledger.json".
class LedgerFile final : public LedgerKeeping {
public:
    explicit LedgerFile(EngineContext& context) : engine(context) {}

    /// Whoever changes it calls `saveLedger`. Its routes are filled in by each save.
    Ledger& contents() override { return ledger; }
    bool secureBackups() override;

    /// A file that is missing or does not decode is ignored.
    void load();
    /// Writes unless the file is up to date. A failure is logged.
    bool saveLedger();
    /// The last write failed.
    bool isBehind() const { return lastFailure.has_value(); }

    /// Some DNS or IPv6 setting of an exit is still in place.
    bool holdsExitSettings() const;

private:
    EngineContext& engine;
    Ledger ledger;
    /// What the file holds, as far as this run knows.
    std::optional<Ledger> written;
    std::optional<std::string> lastFailure;
};

} // namespace nimbrel

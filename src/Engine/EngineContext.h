#pragma once

namespace nimbrel {

struct EngineEnvironment;
class DirectRouting;
class ExitLifecycle;
class ExitSystem;
class InternalLifecycle;
class LedgerFile;
class Lifetime;
class LogCenter;
class NetworkView;
class ProxyBypassUpkeep;
class ResolverUpkeep;
class RouteUpkeep;
class Scheduler;
class SessionTable;
class SnapshotPublisher;
class StoredState;
class Switchboard;
class TrackedPrograms;
class Watchdog;
class WatchdogLog;

/// How the owners of the engine's state reach each other. All of them live exactly as long as the engine and are
/// touched only on its queue. A constructor or destructor may use the first three members and no other.
struct EngineContext {
    const EngineEnvironment& environment;
    LogCenter& logs;
    Scheduler& scheduler;

    // What is known.
    StoredState& state;
    SessionTable& sessions;
    NetworkView& network;

    // What was changed on the machine.
    LedgerFile& ledger;
    RouteUpkeep& routes;
    ResolverUpkeep& resolvers;
    ProxyBypassUpkeep& proxyBypass;
    TrackedPrograms& programs;

    // What is told.
    WatchdogLog& watchdogLog;
    SnapshotPublisher& snapshots;

    // Who acts.
    Lifetime& lifetime;
    Switchboard& switchboard;
    InternalLifecycle& internals;
    ExitLifecycle& exit;
    ExitSystem& exitSystem;
    DirectRouting& direct;
    Watchdog& watchdog;

    /// Brings routes, resolver files and the proxy bypass in line with the sessions.
    void syncSystem() const;
};

} // namespace nimbrel

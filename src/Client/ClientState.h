/*
 * Holds the values that the application shows, each in a wrapper that calls one common observer
 * with the property's name. Code reads through the dereference operators and writes through set or
 * edit, so a change cannot go past the observer. The methods of the state combine these values,
 * for example a pending click with the helper's snapshot.
 */
#pragma once

#include <functional>
#include <map>
#include <set>

#include "Client/ClientValues.h"
#include "Models/NimbrelConfiguration.h"
#include "Sync/SyncStatus.h"

namespace nimbrel {

using ClientObserver = std::function<void(ClientProperty)>;

/// A value whose changes are announced, once they are made.
template <class T>
class Observed {
public:
    // Keeps a reference to the observer and not a copy, so a function assigned later is used as
    // well. The observer must outlive this object.
    Observed(const ClientObserver& announce, ClientProperty name) : observer(announce), property(name) {}

    // The reference shows later changes too, and pointers into a container may dangle after an
    // edit, so take a copy of what is needed across a wait.
    const T& operator*() const { return value; }
    const T* operator->() const { return &value; }

    /// Silent when the value is the same.
    void set(T next) {
        if (next != value) edit([&](T& current) { current = std::move(next); });
    }

    /// Always announced.
    template <class Change>
    void edit(Change change) {
        // The change comes first, so an observer that reads the property sees the new value. If
        // the change throws, nothing is announced.
        change(value);
        if (observer) observer(property);
    }

private:
    // Bound to the function inside the same ClientState. A copied state would go on calling the
    // original's observer, so the state should stay where it was built.
    const ClientObserver& observer;
    ClientProperty property;
    T value{};
};

/// What the application shows.
struct ClientState {
    static constexpr std::size_t mostNotices = 3;

    // While this is empty, changes are made without an announcement.
    ClientObserver onChange;

    Observed<NimbrelConfiguration> configuration{onChange, ClientProperty::configuration};
    Observed<std::optional<EngineSnapshot>> snapshot{onChange, ClientProperty::snapshot};
    Observed<HelperLink> link{onChange, ClientProperty::link};
    // What the user has asked for and the helper has not yet settled. No entry means that the
    // snapshot decides.
    Observed<std::map<UUID, bool>> pendingToggles{onChange, ClientProperty::pendingToggles};
    Observed<std::vector<ClientNotice>> notices{onChange, ClientProperty::notices};
    Observed<std::set<UUID>> privateRelaySuspects{onChange, ClientProperty::privateRelaySuspects};
    Observed<std::optional<std::string>> secretsProblem{onChange, ClientProperty::secretsProblem};
    Observed<std::optional<std::string>> storageProblem{onChange, ClientProperty::storageProblem};
    Observed<ICloudSyncStatus> syncStatus{onChange, ClientProperty::syncStatus};

    bool linkIsReady() const { return std::holds_alternative<LinkState::Ready>(*link); }
    /// Null without a snapshot too.
    const SessionSnapshot* session(UUID id) const { return *snapshot ? (*snapshot)->session(id) : nullptr; }
    bool isOn(UUID id) const;
    // Without a value the wish is withdrawn, and isOn falls back to the snapshot.
    void markPending(UUID id, std::optional<bool> on);

    void post(ClientNotice::Kind kind, std::string text);
    void postWarning(std::string text) { post(ClientNotice::Kind::warning, std::move(text)); }
    void postError(std::string text) { post(ClientNotice::Kind::error, std::move(text)); }
    void dismiss(UUID notice);
};

} // namespace nimbrel

#pragma once

#include <set>

#include <tl/expected.hpp>

#include "Base/Completion.h"
#include "IPC/SecretsChange.h"

namespace nimbrel {

struct ClientContext;

void put(SecretsBundle& bundle, const SecretsChange& entry);
/// The profile or exit that the change is about.
UUID subjectOf(const SecretsChange& change);
/// The change that sets the secrets which the bundle holds under this id, or `Remove` when it holds none.
SecretsChange entryOf(const SecretsBundle& bundle, UUID id);

/// The cached copy of the vault. At most one read and one write run at a time, and whoever needs one shares it.
class SecretsKeeper {
public:
    /// The text of a failure.
    using Problem = std::optional<std::string>;

    explicit SecretsKeeper(ClientContext& context) : client(context) {}

    /// Nothing until the vault has been read once.
    const std::optional<SecretsBundle>& cached() const { return cache; }

    /// Reads the vault when nothing is cached, or when forced. A forced read never takes the place of newer secrets.
    Task<tl::expected<SecretsBundle, std::string>> load(bool force = false);
    /// A read has failed lately, so only the user's own actions should try again.
    bool isDenied() const;

    /// Writes the cache. After a failure it stays unsaved.
    Task<Problem> persist();
    bool isUnsavedAndDue() const;

    /// For a save, after a `load`: the secrets are in the vault before their profile is in the configuration. A
    /// failure takes the change back.
    Task<Problem> store(SecretsChange entry);
    bool isBeingStored(UUID id) const { return beingStored.contains(id); }
    /// For a deletion. Keeps the secrets of a record that is back in the configuration, or is being saved.
    Task<Problem> forget(UUID id);
    /// Keeps what the saves under way have put into the cache. True when the cache changed; `persist` is up to the
    /// caller.
    bool replace(SecretsBundle secrets);
    /// The cache without the secrets of new profiles that are still being saved.
    SecretsBundle settled() const;

private:
    struct Read {
        std::uint64_t generation = 0;
        Completion<tl::expected<SecretsBundle, std::string>> outcome;
    };

    void change(const SecretsChange& entry);
    Task<> readVault();
    Task<> writeUntilSaved();

    ClientContext& client;
    std::optional<SecretsBundle> cache;
    /// Moves with each change of the cache or of the vault, which makes a read that began before it stale.
    std::uint64_t generation = 0;
    std::multiset<UUID> beingStored;

    std::optional<Read> reading;
    std::optional<Date> readFailedAt;

    std::optional<Completion<Problem>> writing;
    bool dirty = false;
    std::optional<Date> writeFailedAt;
};

} // namespace nimbrel

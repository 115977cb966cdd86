/*
 * Serves passwords and keys from one cached bundle and moves it to and from the vault in
 * background tasks that the callers share. An edit goes into the cache first, then `persist` marks
 * it dirty and waits for the write loop. The generation counter ties both directions together: a
 * read begun under an older generation does not replace a filled cache. `store` and `settled` need
 * a cache that is already filled, so a successful `load` or a `replace` has to come before them.
 */
#include "Client/SecretsKeeper.h"

#include "Base/Collections.h"
#include "Base/Match.h"
#include "Base/ScopeExit.h"
#include "Client/ClientContext.h"

namespace nimbrel {

void put(SecretsBundle& bundle, const SecretsChange& entry) {
    match(
        entry, [&](const SecretsChanges::Internal& set) { bundle.internals[set.id] = set.secrets; },
        [&](const SecretsChanges::Exit& set) { bundle.exits[set.id] = set.secrets; },
        [&](const SecretsChanges::Remove& removal) {
            // A removal carries only an id, not its kind, so both maps are cleared of it.
            bundle.internals.erase(removal.id);
            bundle.exits.erase(removal.id);
        });
}

UUID subjectOf(const SecretsChange& change) {
    return std::visit([](const auto& entry) { return entry.id; }, change);
}

// `put` with the result restores exactly this state, absence included, which is how `store` undoes
// a failed save.
SecretsChange entryOf(const SecretsBundle& bundle, UUID id) {
    if (const auto* password = valueAt(bundle.internals, id)) return SecretsChanges::Internal{id, *password};
    if (const auto* keys = valueAt(bundle.exits, id)) return SecretsChanges::Exit{id, *keys};
    return SecretsChanges::Remove{id};
}

Task<tl::expected<SecretsBundle, std::string>> SecretsKeeper::load(bool force) {
    if (cache && !force) co_return *cache;
    if (!reading) {
        reading = Read{generation};
        client.tasks.spawn(readVault());
    }
    // A copy, because `readVault` empties `reading` before it completes the outcome.
    Read read = *reading;
    auto stored = co_await read.outcome;
    if (!stored) co_return stored;

    // If a forced read starts at generation 4 and a save moves it to 5, the bundle read is dropped
    // and the caller gets the cache. An unfinished write also means that the cache is ahead of the
    // vault.
    bool nothingNewer = read.generation == generation && !dirty && !writing;
    if (!cache || (force && nothingNewer)) cache = std::move(*stored);
    co_return *cache;
}

Task<> SecretsKeeper::readVault() {
    tl::expected<SecretsBundle, std::string> stored;
    try {
        stored = co_await offload(&client.environment.background,
                                  [vault = client.environment.vault] { return vault->read(); });
    } catch (const std::exception& error) {
        stored = tl::unexpected(client.texts().secretsReadFailed(error.what()));
    }
    readFailedAt = stored ? std::nullopt : std::optional(client.now());
    client.state.secretsProblem.set(stored ? std::nullopt : Problem(stored.error()));
    // Emptied before completion, so that a caller who is resumed and asks again starts a new read.
    std::exchange(reading, std::nullopt)->outcome.complete(std::move(stored));
}

bool SecretsKeeper::isDenied() const {
    return !client.hasPassed(ClientIntervals::secretsDeniedRetryInterval, readFailedAt);
}

Task<SecretsKeeper::Problem> SecretsKeeper::persist() {
    dirty = true;
    if (!writing) {
        writing.emplace();
        client.tasks.spawn(writeUntilSaved());
    }
    co_return co_await *writing;
}

Task<> SecretsKeeper::writeUntilSaved() {
    Problem problem;
    try {
        // The flag is cleared before the cache is copied, so a change made during the write sets
        // it again and gets another round.
        while (std::exchange(dirty, false) && cache) {
            co_await offload(&client.environment.background,
                             [vault = client.environment.vault, secrets = *cache] { vault->write(secrets); });
            // The vault has new contents now, so a read still under way may hold the old ones.
            ++generation;
            writeFailedAt.reset();
        }
    } catch (const std::exception& error) {
        dirty = true;
        writeFailedAt = client.now();
        problem = client.texts().secretsWriteFailed(error.what());
    }
    std::exchange(writing, std::nullopt)->complete(problem);
}

bool SecretsKeeper::isUnsavedAndDue() const {
    return dirty && !writing && client.hasPassed(ClientIntervals::secretsDeniedRetryInterval, writeFailedAt);
}

Task<SecretsKeeper::Problem> SecretsKeeper::store(SecretsChange entry) {
    UUID id = subjectOf(entry);
    // Two saves of one id may overlap; each erases its own mark, and the id counts as being stored
    // until both are done.
    ScopeExit done([this, mark = beingStored.insert(id)] { beingStored.erase(mark); });
    SecretsChange previous = entryOf(cache.value(), id);
    change(entry);
    Problem problem = co_await persist();
    // A later save may have put other secrets under this id meanwhile, and those must stay.
    if (problem && entryOf(*cache, id) == entry) change(previous);
    co_return problem;
}

Task<SecretsKeeper::Problem> SecretsKeeper::forget(UUID id) {
    auto secrets = co_await load();
    // Checked after the wait, during which the record may have come back.
    if (client.configuration().kind(id) || isBeingStored(id)) co_return std::nullopt;
    SecretsChange removal = SecretsChanges::Remove{id};
    if (!secrets || entryOf(*secrets, id) == removal) co_return std::nullopt;
    change(removal);
    co_return co_await persist();
}

bool SecretsKeeper::replace(SecretsBundle secrets) {
    for (UUID id : beingStored) put(secrets, entryOf(*cache, id));
    if (cache == secrets) return false;
    cache = std::move(secrets);
    ++generation;
    return true;
}

SecretsBundle SecretsKeeper::settled() const {
    SecretsBundle secrets = cache.value();
    for (UUID id : beingStored) {
        // The secrets of a known profile stay in even while it is being saved; only an id without
        // a record is left out.
        if (!client.configuration().kind(id)) put(secrets, SecretsChanges::Remove{id});
    }
    return secrets;
}

void SecretsKeeper::change(const SecretsChange& entry) {
    put(*cache, entry);
    ++generation;
}

} // namespace nimbrel

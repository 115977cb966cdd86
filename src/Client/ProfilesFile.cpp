/*
 * Loads the stored configuration into the client state at construction and writes later ones back.
 * A broken file that could not be set aside locks the object for its lifetime, and every write
 * then returns the lock's text without touching the store.
 */
#include "Client/ProfilesFile.h"

#include "Localization/L10n.h"

namespace nimbrel {

ProfilesFile::ProfilesFile(std::shared_ptr<ConfigurationStoring> configurationStore, ClientState& state)
    : store(std::move(configurationStore)) {
    ConfigurationLoad load = store->load();
    if (auto* loaded = std::get_if<Load::Loaded>(&load)) state.configuration.set(std::move(loaded->configuration));

    const auto* broken = std::get_if<Load::Recovered>(&load);
    if (!broken) return;
    // With a backup the old contents are kept elsewhere, so the problem is shown but writing stays
    // allowed.
    if (broken->backup) {
        state.storageProblem.set(
            tr("Файл настроек не прочитался (%@). Он сохранён как «%@», Vodevov начал с пустых настроек.",
               broken->reason, *broken->backup));
        return;
    }
    lock =
        tr("Файл настроек не прочитался (%@) и не отложился. Vodevov не будет его перезаписывать: исправьте или "
           "удалите profiles.json и перезапустите Vodevov.",
           broken->reason);
    state.storageProblem.set(lock);
}

std::optional<std::string> ProfilesFile::write(const NimbrelConfiguration& configuration) {
    if (lock) return lock;
    // The store reports failure by throwing; callers here get a text instead.
    try {
        store->save(configuration);
        return std::nullopt;
    } catch (const std::exception& error) {
        return tr("Не удалось записать profiles.json: %@", error.what());
    }
}

} // namespace nimbrel

/*
 * Holds the configuration, switches and secrets in memory and mirrors them in two files. Each
 * store overload writes first and replaces the values in memory once the writing has succeeded, so
 * a failure leaves the old ones in use; saveState instead writes what memory already holds. The
 * two adopt methods swap things that belong together: a configuration with its derived values, and
 * the secrets with the log's redactions. Loading takes the configuration first, because the
 * switches read with it are checked against it.
 */
#include "Engine/StoredState.h"

#include "Base/Collections.h"
#include "Engine/HelperState.h"
#include "IPC/HelperCoding.h"
#include "Localization/L10n.h"
#include "Logging/LogCenter.h"
#include "Platform/EngineEnvironment.h"

namespace nimbrel {
namespace {

// Walks the configuration rather than the set, so the result follows the configuration's order and
// an id it does not hold drops out. With profiles A, B and exit X, the set {X, B, unknown} gives
// B, X.
std::vector<UUID> inOrder(const std::set<UUID>& ids, const NimbrelConfiguration& configuration) {
    std::vector<UUID> all = mapped(configuration.profiles, &InternalProfile::id);
    append(all, mapped(configuration.exits, &ExitProfile::id));
    return filtered(std::move(all), [&](UUID id) { return ids.contains(id); });
}

template <class Record>
std::optional<Record> readRecord(FileStoring& files, const std::string& path) {
    // A file that cannot be read and text that does not decode both come out as nullopt, so a
    // caller that must tell them apart has to read the file itself, as loadState does for the
    // state.
    auto text = files.read(path);
    return text ? HelperCoding::tryDecode<Record>(*text) : std::nullopt;
}

std::vector<std::string> secretTexts(const SecretsBundle& secrets) {
    std::vector<std::string> texts;
    for (const auto& [id, own] : secrets.internals) texts.push_back(own.password);
    for (const auto& [id, keys] : secrets.exits) {
        // A key is stored as it was sent, and used without the white space around it.
        for (const std::string& key : {keys.privateKey, keys.presharedKey}) {
            // Both forms are listed because either may turn up in a log line. A key with no white
            // space around it yields the same text twice, which uniqued reduces to one.
            texts.push_back(key);
            texts.push_back(Text::trimWhitespace(key));
        }
    }
    return uniqued(texts);
}

} // namespace

void Switches::ensureSingleExit(const NimbrelConfiguration& configuration) {
    bool oneIsOn = false;
    for (const ExitProfile& exit : configuration.exits) {
        // The check comes before the flag is updated, so the first enabled exit survives and the
        // later ones are erased. With exits A, B, C and B, C enabled, B sets the flag and C is
        // erased.
        if (oneIsOn) enabledIDs.erase(exit.id);
        oneIsOn = oneIsOn || enabledIDs.contains(exit.id);
    }
}

void Switches::dropUnknownIDs(const NimbrelConfiguration& configuration) {
    std::erase_if(enabledIDs, [&](UUID id) { return !configuration.kind(id); });
}

void Switches::dropNeedlessPauses(const NimbrelConfiguration& configuration) {
    // An exit's id finds no internal profile here, so its pause is dropped too.
    std::erase_if(gatewayPauses, [&](const auto& entry) {
        const InternalProfile* profile = configuration.profile(entry.first);
        return !profile || !profile->singleDevice;
    });
}

StoredState::StoredState(const EngineEnvironment& machine, LogCenter& logCenter)
    : environment(machine), logs(logCenter) {
    // Adopting an empty configuration gives the derived values, the digest among them, a state
    // that matches the settings before anything is loaded.
    adopt(Prepared(NimbrelConfiguration{}));
}

std::optional<GatewayPause> StoredState::pause(UUID id) const {
    const GatewayPause* stored = valueAt(switches.gatewayPauses, id);
    return stored ? std::optional(*stored) : std::nullopt;
}

std::vector<UUID> StoredState::orderedEnabled() const {
    return inOrder(switches.enabledIDs, settings);
}

namespace {

/// Secrets of ids that no profile or exit of the configuration has would pile up for good, and be masked in every
/// log line.
SecretsBundle limitedTo(const NimbrelConfiguration& configuration, SecretsBundle secrets) {
    // For an unknown id, kind is empty and so differs from both kinds. An id that has changed from
    // profile to exit loses its internal secrets here as well.
    std::erase_if(secrets.internals,
                  [&](const auto& entry) { return configuration.kind(entry.first) != ProfileKind::internal; });
    std::erase_if(secrets.exits,
                  [&](const auto& entry) { return configuration.kind(entry.first) != ProfileKind::exit; });
    return secrets;
}

} // namespace

std::optional<std::string> StoredState::loadState() {
    std::optional<std::string> problem;
    FileStoring& files = *environment.files;
    const std::string path = environment.paths.stateFile();
    auto text = files.read(path);
    auto saved = text ? HelperCoding::tryDecode<HelperState>(*text) : std::nullopt;
    // A missing file, as on a first start, is no problem. One that exists but gives no text is
    // reported.
    if (!text && files.exists(path)) problem = tr("state.json не читается");
    if (text && !saved) problem = tr("state.json не разобран");
    if (saved) {
        // This must precede the switch clean-up below, which looks ids up in settings.
        adopt(Prepared(std::move(saved->configuration)));
        switches = {{saved->enabled.begin(), saved->enabled.end()}, std::move(saved->paused)};
        switches.dropUnknownIDs(settings);
        switches.dropNeedlessPauses(settings);
        switches.ensureSingleExit(settings);
        // Runs last, since the steps above may have turned ids off: an exit dropped by
        // ensureSingleExit or an unknown id must not leave a pause behind.
        std::erase_if(switches.gatewayPauses, [&](const auto& entry) { return !isOn(entry.first); });
    }
    // Independent of the state file: secrets are taken even when the state was missing or did not
    // decode.
    if (auto secrets = readRecord<SecretsBundle>(files, environment.paths.secretsFile())) adopt(std::move(*secrets));
    return problem;
}

WriteFailure StoredState::saveState() {
    return writeState(settings, switches);
}

WriteFailure StoredState::store(Switches next) {
    // Written against the current configuration. The switches in memory change after the write, so
    // the caller can still compare or fall back to the old ones on failure.
    if (auto failure = writeState(settings, next)) return failure;
    switches = std::move(next);
    return std::nullopt;
}

WriteFailure StoredState::store(SecretsBundle secrets) {
    secrets = limitedTo(settings, std::move(secrets));
    if (auto failure = write(environment.paths.secretsFile(), HelperCoding::encode(secrets))) return failure;
    adopt(std::move(secrets));
    return std::nullopt;
}

WriteFailure StoredState::store(Prepared view, Switches next) {
    // A new configuration may leave secrets without an owner. Then the secrets file has to change
    // as well and the three-part store takes over; otherwise that file is not touched.
    if (SecretsBundle kept = limitedTo(view.view(), bundle); kept != bundle) {
        return store(std::move(view), std::move(next), std::move(kept));
    }
    if (auto failure = writeState(view.view(), next)) return failure;
    adopt(std::move(view));
    switches = std::move(next);
    return std::nullopt;
}

WriteFailure StoredState::store(Prepared view, Switches next, SecretsBundle secrets) {
    secrets = limitedTo(view.view(), std::move(secrets));
    // The state goes first: should putting it back fail as well, the application can send it again.
    if (auto failure = writeState(view.view(), next)) return failure;
    if (auto failure = write(environment.paths.secretsFile(), HelperCoding::encode(secrets))) {
        // Memory still holds the old configuration and switches at this point, so saving them puts
        // the old state file back beside the old secrets. The failure returned is that of the
        // secrets, whatever this save gives.
        saveState();
        return failure;
    }
    adopt(std::move(view));
    adopt(std::move(secrets));
    switches = std::move(next);
    return std::nullopt;
}

WriteFailure StoredState::writeState(const NimbrelConfiguration& view, const Switches& on) const {
    // The file receives a narrowed copy: enabled ids in configuration order, and pauses of
    // internal profiles that are enabled. The switches passed in are left as they are.
    HelperState state{view, inOrder(on.enabledIDs, view), on.gatewayPauses};
    std::erase_if(state.paused, [&](const auto& entry) {
        return !on.enabledIDs.contains(entry.first) || !view.profile(entry.first);
    });
    return write(environment.paths.stateFile(), HelperCoding::encode(state));
}

WriteFailure StoredState::write(const std::string& path, const std::string& text) const {
    // Turns the exception into a returned text, which lets callers stop before they adopt
    // anything.
    try {
        environment.files->write(path, text, 0600);
        return std::nullopt;
    } catch (const std::runtime_error& error) {
        return tr("Не удалось записать состояние на диск: %@", error.what());
    }
}

// The derived values are computed from the member, because the parameter has been moved from by
// then. This relies on configuration being declared before derived in the class.
StoredState::Prepared::Prepared(NimbrelConfiguration view)
    : configuration(std::move(view)),
      derived{HelperCoding::digest(configuration),
              configuration.directList.networks(),
              configuration.directList.domainNames(),
              {}} {
    for (const InternalProfile& profile : configuration.profiles) append(derived.internalNetworks, profile.networks());
}

void StoredState::adopt(Prepared view) {
    settings = std::move(view.configuration);
    derived = std::move(view.derived);
}

void StoredState::adopt(SecretsBundle secrets) {
    bundle = std::move(secrets);
    // Replaces the redactions in the same step as the bundle, so that the log masks the secrets
    // now in use.
    logs.setRedactions(secretTexts(bundle));
}

} // namespace nimbrel

// The client model's operations on the direct sets.

#include "Base/Collections.h"
#include "Base/Text.h"
#include "Client/ClientContext.h"
#include "Client/NimbrelClient.h"
#include "DirectSets/DirectEntryCheck.h"
#include "Localization/L10n.h"

namespace nimbrel {

namespace {

auto hasID(UUID id) {
    return [id](const OwnDirectSet& set) { return set.id == id; };
}

/// Normalised and without repeats, or the first problem.
tl::expected<std::vector<DirectEntry>, std::string> cleaned(const std::vector<DirectEntry>& typed) {
    std::vector<DirectEntry> entries;
    std::set<std::string> seen;
    for (const DirectEntry& entry : typed) {
        // The first entry that fails the check ends the loop, so the caller gets one message and
        // no partial list.
        auto checked = DirectEntryCheck::check(entry.value);
        if (!checked) return tl::unexpected(checked.error().message);
        // Repeats are judged by the checked value, not by the typed text. The first of them stays
        // with its own trimmed comment; the comment of a later one is dropped with it.
        if (seen.insert(checked->value).second)
            entries.push_back({checked->value, Text::trimWhitespace(entry.comment)});
    }
    return entries;
}

} // namespace

const DirectSettings& NimbrelClient::directSettings() const {
    return configuration().direct;
}

Task<> NimbrelClient::updateDirect(std::function<void(DirectSettings&)> edit) {
    return update([edit = std::move(edit)](NimbrelConfiguration& edited) { edit(edited.direct); });
}

Task<> NimbrelClient::setCatalogSet(std::string id, bool enabled) {
    // This is no coroutine, so its parameters end with the call; the edit owns what it needs when
    // it runs later.
    return updateDirect([id = std::move(id), enabled](DirectSettings& direct) {
        // Erasing comes first in both cases, so an id never stands twice. Enabling "a" in [a, b]
        // gives [b, a].
        std::erase(direct.enabledCatalogSets, id);
        if (enabled) direct.enabledCatalogSets.push_back(id);
    });
}

Task<std::optional<std::string>> NimbrelClient::saveOwnSet(OwnDirectSet set) {
    // Trimmed before the checks, so that they judge the name that will be stored.
    set.name = Text::trimBlanks(set.name);
    if (set.name.empty()) co_return tr("Укажите название набора");
    if (directSettings().nameIsTaken(set.name, set.id)) co_return tr("Набор с таким названием уже есть");
    auto entries = cleaned(set.entries);
    if (!entries) co_return entries.error();
    set.entries = std::move(*entries);

    // An editor closes once the set is accepted, so a set that did not reach the disk must not be.
    SaveOutcome outcome = co_await context->editor.apply([&set](NimbrelConfiguration& edited) {
        // A known id is replaced in place and keeps its position; an unknown one goes to the end.
        if (auto* stored = findIf(edited.direct.ownSets, hasID(set.id))) {
            *stored = set;
        } else {
            edited.direct.ownSets.push_back(set);
        }
    });
    // Only this outcome refuses the set; after any other the caller gets nothing, which means
    // accepted.
    if (auto* failure = std::get_if<Save::Failed>(&outcome)) co_return failure->message;
    co_return std::nullopt;
}

Task<> NimbrelClient::deleteOwnSet(UUID id) {
    return updateDirect([id](DirectSettings& direct) { std::erase_if(direct.ownSets, hasID(id)); });
}

Task<> NimbrelClient::setOwnSet(UUID id, bool enabled) {
    return updateDirect([id, enabled](DirectSettings& direct) {
        // An id that is no longer in the list changes nothing.
        if (auto* stored = findIf(direct.ownSets, hasID(id))) stored->enabled = enabled;
    });
}

} // namespace nimbrel

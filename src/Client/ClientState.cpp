/*
 * Works out what a switch shows, and keeps the pending clicks and a short list of notices,
 * announcing each change through Observed::edit.
 */
#include "Client/ClientState.h"

#include "Base/Collections.h"

namespace nimbrel {

bool ClientState::isOn(UUID id) const {
    // The user's wish wins over the helper's report, so the switch does not jump back while the
    // command is under way.
    if (const bool* wanted = valueAt(*pendingToggles, id)) return *wanted;
    const SessionSnapshot* reported = session(id);
    return reported && reported->enabled;
}

void ClientState::markPending(UUID id, std::optional<bool> on) {
    pendingToggles.edit([&](auto& pending) {
        // Erased first because emplace would leave an existing entry as it is.
        pending.erase(id);
        if (on) pending.emplace(id, *on);
    });
}

void ClientState::post(ClientNotice::Kind kind, std::string text) {
    notices.edit([&](auto& shown) {
        // A repeated text moves to the end under a new id. Dropping the old one before the size
        // check means that a repeat in a full list pushes out no other notice.
        std::erase_if(shown, [&](const ClientNotice& notice) { return notice.text == text; });
        if (shown.size() == mostNotices) shown.erase(shown.begin());
        shown.push_back({UUID::random(), kind, std::move(text)});
    });
}

void ClientState::dismiss(UUID notice) {
    notices.edit(
        [&](auto& shown) { std::erase_if(shown, [&](const ClientNotice& each) { return each.id == notice; }); });
}

} // namespace nimbrel

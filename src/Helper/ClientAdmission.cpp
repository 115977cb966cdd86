/*
 * Parses the requirement once, then tests each peer: that there is a requirement, then the user,
 * then the program; the first failure gives the refusal text. Refusals of a user or program are
 * also logged.
 */
#include "Helper/ClientAdmission.h"

#include <fmt/format.h>

#include "Helper/ClientUser.h"
#include "Helper/HelperLog.h"
#include "IPC/DaemonSocketTransport.h"
#include "Localization/L10n.h"

namespace nimbrel {

// A missing text is parsed as an empty one, which gives no requirement.
ClientAdmission::ClientAdmission(const std::optional<std::string>& requirementText, std::optional<uid_t> installingUser)
    : requirement(ClientRequirement::hardened(requirementText.value_or(""))), installer(installingUser) {
    if (requirement) return;
    HelperLog::write(fmt::format(
        untranslated("{}: все клиенты будут отклонены"),
        requirementText ? untranslated("в client-requirement нет ни any-program, ни signed-by с ключом")
                        : untranslated("нет файла client-requirement, в который может писать только root")));
}

std::optional<std::string> ClientAdmission::refusal(const PeerCredentials& peer) {
    if (!requirement) {
        return DaemonSocketTransport::noAccessMarker() +
               tr(": у службы нет требования к подписи клиента, установите её заново");
    }
    // Without an installer the second comparison holds for every user, so only root and admins
    // pass.
    if (peer.user != 0 && peer.user != installer && !ClientUser::isAdmin(peer.user)) {
        report(peer.user, untranslated("он не root, не устанавливал помощника и не входит в группу nimbrel"));
        return DaemonSocketTransport::explain({"connect", EACCES});
    }
    // The supplementary groups stay empty, so a non-root peer's program is read with its user and
    // primary group alone.
    if (!requirement->isSatisfiedBy(peer.process, {peer.user, peer.group, {}})) {
        report(peer.user, untranslated("его программа не отвечает требованию к подписи"));
        return DaemonSocketTransport::noAccessMarker() + tr(": программа не отвечает требованию к подписи");
    }
    return std::nullopt;
}

void ClientAdmission::report(uid_t user, std::string_view reason) {
    // A user refused again for another reason gets no second line.
    if (!refusedUsers.withLock([&](auto& users) { return users.insert(user).second; })) return;
    HelperLog::write(fmt::format(untranslated("отклонён пользователь {}: {}"), user, reason));
}

} // namespace nimbrel

#pragma once

#include <functional>
#include <set>

#include "Base/Task.h"
#include "IPC/SecretsChange.h"
#include "Presentation/DirectListDraft.h"
#include "Presentation/ExitDraft.h"
#include "Presentation/ProfileDraft.h"
#include "Validation/SaveOutcome.h"

namespace nimbrel {

struct ClientContext;

/// The user's changes of the configuration. Each ends in `commit`, with no wait between taking its copy and that.
class ConfigurationEditor {
public:
    explicit ConfigurationEditor(ClientContext& context) : client(context) {}

    Task<SaveOutcome> save(ProfileDraft draft);
    Task<SaveOutcome> save(ExitDraft draft);
    Task<SaveOutcome> save(DirectListDraft draft);
    Task<SaveOutcome> trustCertificate(UUID id, std::string expected);
    /// A failure becomes a notice.
    Task<> update(std::function<void(NimbrelConfiguration&)> edit);
    /// Saved also when the edit changes nothing.
    Task<SaveOutcome> apply(std::function<void(NimbrelConfiguration&)> edit);
    Task<> remove(UUID id);

    Task<SaveOutcome> commit(NimbrelConfiguration configuration, std::optional<SecretsChange> secrets);
    /// A failure becomes a notice. True when saved.
    Task<bool> commitOrReport(NimbrelConfiguration configuration);

private:
    template <class Change, class Draft>
    Task<SaveOutcome> saveConnection(Draft draft);
    /// Gives the text of a failure.
    Task<std::optional<std::string>> storeSecrets(UUID id, SecretsChange entry);

    ClientContext& client;
    /// Whose new secrets went to the vault but into no commit yet. After a failed commit the next save finds them
    /// unchanged, and must send them all the same.
    std::set<UUID> uncommittedSecrets;
};

} // namespace nimbrel

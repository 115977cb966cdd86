/*
 * Checks a whole configuration as it is stored and gathers the findings on its profiles, exits and
 * direct list into one flat list of scope and message. Profiles and exits share one set of claims,
 * built before the loops, and the direct list is checked last, against what the profiles own.
 */
#include "Validation/Claims.h"

#include "Base/Collections.h"
#include "Localization/L10n.h"

namespace nimbrel::ConfigurationValidator {

ValidationIssues validate(const DirectList& directList, const NimbrelConfiguration& configuration) {
    // The list's own entries are left out, or each would be reported as taken by the list itself.
    Ownership others = profileOwnership(configuration);
    ValidationIssues issues = validateAddresses(directList.addresses, others, std::nullopt, AddressList::direct);
    append(issues, validateDomains(directList.domains, others, std::nullopt));
    return issues;
}

std::vector<Problem> validate(const NimbrelConfiguration& configuration, const std::optional<SecretsBundle>& secrets,
                              bool allowEmptyExitPrivateKey) {
    std::vector<Problem> problems;
    auto report = [&](const std::string& scope, const ValidationIssues& issues) {
        for (const ValidationIssue& issue : issues) problems.push_back({scope, issue.message});
    };
    // One set for both kinds of record, so an exit that repeats a profile's id is reported too.
    std::set<UUID> ids;
    auto reportRecord = [&](const std::string& scope, UUID id, const ValidationIssues& issues) {
        if (!ids.insert(id).second) problems.push_back({scope, tr("повторяется идентификатор")});
        report(scope, issues);
    };

    // Without a bundle the secrets are empty, and `!secrets` below then stands for a stored
    // password or key, so the empty ones are not reported.
    SecretsBundle given = secrets.value_or(SecretsBundle{});
    // Once for all the records: each is checked against every other.
    const Claims claims(configuration);
    for (const InternalProfile& profile : configuration.profiles) {
        reportRecord(tr("Подключение «%@»", profile.displayName()), profile.id,
                     validate(profile, given.ofProfile(profile.id), !secrets, claims));
    }
    for (const ExitProfile& exit : configuration.exits) {
        reportRecord(tr("Выход «%@»", exit.displayName()), exit.id,
                     validate(exit, given.ofExit(exit.id), !secrets || allowEmptyExitPrivateKey, claims));
    }
    report(tr("Прямо в интернет"), validate(configuration.directList, configuration));
    return uniqued(problems);
}

} // namespace nimbrel::ConfigurationValidator

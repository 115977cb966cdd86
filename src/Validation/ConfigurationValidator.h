#pragma once

#include "Models/NimbrelConfiguration.h"
#include "Models/SecretsBundle.h"
#include "Validation/Ownership.h"
#include "Validation/ValidationIssue.h"
#include "Validation/WireGuardKey.h"

/// Pure checks that never throw. Findings come in the order of the checks, worded in the current language.
namespace nimbrel::ConfigurationValidator {

inline constexpr int minimumPrefixLength = 8;

/// A finding that can be shown without a form around it.
struct Problem {
    std::string scope;
    std::string message;

    std::string description() const { return scope + ": " + message; }

    auto operator<=>(const Problem&) const = default;
};

/// Checks the records as they are stored. Without `secrets`, no password and no key is asked for.
std::vector<Problem> validate(const NimbrelConfiguration& configuration,
                              const std::optional<SecretsBundle>& secrets = std::nullopt,
                              bool allowEmptyExitPrivateKey = false);

// A record is checked against the configuration that it joins, never against its own stored copy. Normalise it first.

ValidationIssues validate(const InternalProfile& profile, const InternalSecrets& secrets, bool hasStoredPassword,
                          const NimbrelConfiguration& configuration);
ValidationIssues validate(const ExitProfile& exit, const ExitSecrets& secrets, bool hasStoredPrivateKey,
                          const NimbrelConfiguration& configuration);
ValidationIssues validate(const DirectList& directList, const NimbrelConfiguration& configuration);

// The canonical form. What does not parse is kept, for the checks to report.

InternalProfile normalized(InternalProfile profile);
ExitProfile normalized(ExitProfile exit);
DirectList normalized(const DirectList& list);
std::vector<std::string> normalizedAddresses(const std::vector<std::string>& lines);
std::vector<std::string> normalizedDomains(const std::vector<std::string>& lines);
/// Cuts pasted text at commas, semicolons and white space.
std::vector<std::string> splitEntries(std::string_view text);

/// Whose list is checked: a profile's goes into its tunnel, the direct list past the exit.
enum class AddressList { ofProfile, direct };

/// At most one issue a line. `others` must not hold the list's own entries. Servers may stand in the direct list.
ValidationIssues validateAddresses(const std::vector<std::string>& lines, const Ownership& others,
                                   std::optional<IPv4Address> ownServer, AddressList list);
ValidationIssues validateDomains(const std::vector<std::string>& lines, const Ownership& others,
                                 const std::optional<DomainName>& ownServer);
/// Whether a route may be given to the network at all: not too wide, and in no special-purpose range.
bool isRoutable(IPv4Network network);

/// At most one issue.
ValidationIssues validateHost(std::string_view host, FormField field, const std::string& emptyMessage);
/// Why openfortivpn could not take the value as it is. `what` names the value.
std::optional<std::string> credentialProblem(std::string_view value, std::string_view what, std::size_t maxBytes);
/// The text without the blanks around it, unless nothing is left.
std::optional<std::string> nonEmpty(std::string_view text);

} // namespace nimbrel::ConfigurationValidator

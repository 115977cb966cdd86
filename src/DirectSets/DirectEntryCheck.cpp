/*
 * Sorts typed text into a network or a domain in normal form, or gives a refusal in words for the
 * user. The attempts run from the most specific to the least, and the first that recognizes the
 * text decides.
 */
#include "DirectSets/DirectEntryCheck.h"

#include "DirectSets/DirectListComposer.h"
#include "Localization/L10n.h"
#include "Validation/ConfigurationValidator.h"

namespace nimbrel::DirectEntryCheck {

tl::expected<Entry, DirectEntryProblem> check(std::string_view typed) {
    auto refused = [](std::string message) { return tl::unexpected(DirectEntryProblem{std::move(message)}); };
    std::string text = Text::trimWhitespace(typed);
    if (text.empty()) return refused(tr("Пустая запись"));

    if (auto network = IPv4Network::parse(text)) {
        if (DirectListComposer::usable(*network)) return Entry{network->description(), Kind::network};
        return refused(tr("%@ нельзя направить в туннель или сеть слишком широкая (нужна маска /%@ или уже)", *network,
                          ConfigurationValidator::minimumPrefixLength));
    }
    // Reached only by text that is not a network as written; it has to precede the general refusal
    // for the user to get a proposal.
    if (auto suggestion = IPv4Network::canonicalSuggestion(text)) {
        return refused(tr("Сеть указана адресом хоста. Имелось в виду %@?", *suggestion));
    }
    // The slash test refuses text such as "example.com/path", whatever the name parser makes of
    // it.
    if (auto name = DomainName::fromUserInput(text); name && !Text::contains(text, "/")) {
        return Entry{name->value(), Kind::domain};
    }
    return refused(tr("«%@» — не IPv4-адрес, не сеть и не доменное имя", text));
}

} // namespace nimbrel::DirectEntryCheck

#include "Models/DirectSettings.h"

#include "Base/Collections.h"
#include "Base/JsonCoding.h"
#include "Models/NameKey.h"
#include "Net/IPv4Network.h"

namespace nimbrel {

bool DirectEntry::isNetwork() const {
    return IPv4Network::parse(Text::trimBlanks(value)).has_value();
}

DirectEntry DirectEntry::fromJson(const JsonReader& reader) {
    return {reader.required<std::string>("value"), reader.optional<std::string>("comment").value_or("")};
}

std::string CatalogSet::title(AppLanguage language) const {
    return language == AppLanguage::en && !nameEn.empty() ? nameEn : name;
}

std::string CatalogSet::summary(AppLanguage language) const {
    return language == AppLanguage::en && !descriptionEn.empty() ? descriptionEn : description;
}

std::string DirectSettings::comment(const std::string& line) const {
    const std::string* stored = valueAt(comments, line);
    return stored ? *stored : std::string();
}

bool DirectSettings::nameIsTaken(std::string_view name, std::optional<UUID> except) const {
    std::string key = nameKey(name);
    return std::ranges::any_of(ownSets,
                               [&](const OwnDirectSet& set) { return set.id != except && nameKey(set.name) == key; });
}

} // namespace nimbrel

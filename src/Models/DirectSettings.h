#pragma once

#include <map>
#include <vector>

#include "Base/Date.h"
#include "Base/UUID.h"
#include "Localization/AppLanguage.h"

namespace nimbrel {

struct DirectEntry {
    /// An address, a network or a domain name.
    std::string value;
    std::string comment;

    bool isNetwork() const;

    bool operator==(const DirectEntry&) const = default;

    static DirectEntry fromJson(const JsonReader& reader);
};
BOOST_DESCRIBE_STRUCT(DirectEntry, (), (value, comment))

/// A set that the user made.
struct OwnDirectSet {
    /// Marks the set that receives the lines of the flat list.
    static constexpr UUID legacyID{
        {0x6D, 0x6F, 0x69, 0x72, 0x2D, 0x7A, 0x41, 0x70, 0x89, 0x73, 0x6B, 0x69, 0x00, 0x00, 0x00, 0x01}};

    UUID id;
    std::string name;
    bool enabled = true;
    std::vector<DirectEntry> entries;

    bool operator==(const OwnDirectSet&) const = default;
};
BOOST_DESCRIBE_STRUCT(OwnDirectSet, (), (id, name, enabled, entries))

/// A set of the downloaded catalog.
struct CatalogSet {
    std::string id;
    std::int64_t revision = 0;
    Date updatedAt;
    std::string name;
    std::string nameEn;
    std::string description;
    std::string descriptionEn;
    std::vector<DirectEntry> entries;

    /// The Russian text stands in for an empty English one.
    std::string title(AppLanguage language) const;
    std::string summary(AppLanguage language) const;

    bool operator==(const CatalogSet&) const = default;
};
BOOST_DESCRIBE_STRUCT(CatalogSet, (), (id, revision, updatedAt, name, nameEn, description, descriptionEn, entries))

/// The last catalog that was downloaded and verified.
struct CachedCatalog {
    std::string country;
    std::optional<std::string> etag;
    Date fetchedAt;
    std::vector<CatalogSet> sets;

    bool operator==(const CachedCatalog&) const = default;
};
BOOST_DESCRIBE_STRUCT(CachedCatalog, (), (country, etag, fetchedAt, sets))

/// The sets that the direct list is composed from. They never reach the engine.
struct DirectSettings {
    static constexpr bool missingKeysTakeDefaults = true;

    /// Of the flat list's lines, by their exact text.
    std::map<std::string, std::string> comments;
    std::vector<OwnDirectSet> ownSets;
    std::vector<std::string> enabledCatalogSets;
    std::optional<CachedCatalog> catalog;

    bool isDefault() const { return *this == DirectSettings{}; }
    /// Empty for a line without one.
    std::string comment(const std::string& line) const;
    /// Whether an own set other than `except` bears the name, whatever its case and the blanks around it.
    bool nameIsTaken(std::string_view name, std::optional<UUID> except = std::nullopt) const;

    bool operator==(const DirectSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(DirectSettings, (), (comments, ownSets, enabledCatalogSets, catalog))

} // namespace nimbrel

#pragma once

// Each record carries a stamp (revision, time and computer), which decides who wins, and has a fingerprint, which
// tells a change of content from a change of stamp. A fingerprint covers the secrets: never log one.

#include "Models/NimbrelConfiguration.h"

namespace nimbrel {

/// Of every record that marks an item as deleted or taken out of sync.
inline constexpr std::string_view tombstoneFingerprint = "deleted";

struct SyncProfileRecord {
    UUID id;
    std::int64_t revision = 0;
    Date modifiedAt = Date::distantPast();
    /// A tombstone has no profile and no secrets.
    bool deleted = false;
    std::string computer;
    std::optional<InternalProfile> profile;
    std::optional<std::string> password;

    std::string fingerprint() const;

    bool operator==(const SyncProfileRecord&) const = default;
    Json toJson() const;
    static SyncProfileRecord fromJson(const JsonReader& reader);
};

/// The tunnel address and the private key belong to one computer: they are never written or fingerprinted.
struct SyncExitRecord {
    UUID id;
    std::int64_t revision = 0;
    Date modifiedAt = Date::distantPast();
    bool deleted = false;
    std::string computer;
    std::optional<ExitProfile> profile;
    std::optional<std::string> privateKey;
    std::optional<std::string> presharedKey;

    std::string fingerprint() const;
    /// Without the tunnel address and the private key.
    SyncExitRecord cleaned() const;

    bool operator==(const SyncExitRecord&) const = default;
    Json toJson() const;
    static SyncExitRecord fromJson(const JsonReader& reader);
};

/// The direct list with its settings, apart from the cached catalog. Never a tombstone.
struct SyncDirectRecord {
    std::int64_t revision = 0;
    Date modifiedAt = Date::distantPast();
    std::string computer;
    std::vector<std::string> addresses;
    std::vector<std::string> domains;
    /// The extensions, which the first version of the document does not have.
    std::optional<std::map<std::string, std::string>> comments;
    std::optional<std::vector<OwnDirectSet>> ownSets;
    std::optional<std::vector<std::string>> enabledCatalogSets;

    /// Leaves out the comments of lines that the list does not have, and every extension that is empty.
    static SyncDirectRecord make(std::int64_t revision, Date modifiedAt, std::string computer, const DirectList& list,
                                 const DirectSettings& direct);

    /// The lines, normalised.
    DirectList list() const;
    /// Writes the extensions; the lines reach a configuration through `list`.
    void apply(DirectSettings& direct) const;
    bool hasExtensions() const { return comments || ownSets || enabledCatalogSets; }
    /// No lines, own sets or enabled catalog sets.
    bool isEmpty() const;
    std::string fingerprint() const;

    bool operator==(const SyncDirectRecord&) const = default;
    Json toJson() const;
    static SyncDirectRecord fromJson(const JsonReader& reader);
};
BOOST_DESCRIBE_STRUCT(SyncDirectRecord, (),
                      (revision, modifiedAt, computer, addresses, domains, comments, ownSets, enabledCatalogSets))

} // namespace nimbrel

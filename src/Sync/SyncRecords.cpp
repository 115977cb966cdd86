/*
 * Builds, reads, writes and fingerprints the records of the sync document. Profiles and exits
 * share one pair of templates for their JSON, which differ only in the name and the field of the
 * secret, while the direct record is coded field by field. Fingerprints are digests of normalised
 * content without revision, time or computer, so two records with the same content match whatever
 * their stamps say. Times that are read pass through readTime.
 */
#include "Sync/SyncRecords.h"

#include "Base/ShortDigest.h"
#include "IPC/HelperCoding.h"
#include "Localization/L10n.h"
#include "Validation/ConfigurationValidator.h"

namespace nimbrel {
namespace {

// The kind is part of the digested body, so equal bodies of different kinds still give different
// fingerprints.
std::string digest(std::string_view kind, Json body) {
    return shortDigest(HelperCoding::encode(body.set("kind", kind)));
}

template <class Container>
std::optional<Container> unlessEmpty(std::optional<Container> items) {
    // Makes an empty container and an absent one the same, so they neither differ in a fingerprint
    // nor count as content.
    return items && !items->empty() ? std::move(items) : std::nullopt;
}

std::map<std::string, std::string> commentsOf(const DirectList& list, const DirectSettings& direct) {
    std::map<std::string, std::string> comments;
    for (const auto* lines : {&list.addresses, &list.domains}) {
        for (const std::string& line : *lines) {
            // Empty comments are not stored, and a line that occurs twice is entered once, as
            // emplace keeps the first.
            if (std::string comment = direct.comment(line); !comment.empty())
                comments.emplace(line, std::move(comment));
        }
    }
    return comments;
}

/// The time as it will be written again. A stamp that kept a fraction of a second would outrank its own written
/// copy, and be uploaded for ever.
Date readTime(const JsonReader& record) {
    JsonReader member = record.member("modifiedAt");
    auto time = Date::parseISO8601(member.text());
    // Writing the time and parsing it back drops what the written form cannot hold: a time ending
    // in 12:00:00.7 comes out as 12:00:00.
    if (time) time = Date::parseISO8601(time->iso8601());
    // The next line dereferences the time, so corrupted must not return.
    if (!time) member.corrupted(tr("дата не в ISO 8601"));
    return *time;
}

template <class Record>
Json encodeItem(const Record& record, std::string_view secretKey, const std::optional<std::string>& secret) {
    Json json = Json::object();
    json.set("id", record.id).set("revision", record.revision).set("modifiedAt", record.modifiedAt);
    json.set("deleted", record.deleted);
    if (!record.computer.empty()) json.set("computer", record.computer);
    // A tombstone is written without these two members. A live record always has the secret's key,
    // with an empty string when there is no secret.
    if (!record.deleted) json.set("profile", record.profile).set(secretKey, secret.value_or(""));
    return json;
}

template <class Record>
Record decodeItem(const JsonReader& reader, std::string_view secretKey, std::optional<std::string> Record::* secret) {
    // Filled by position: both record types must keep id, revision and modifiedAt as their first
    // fields, in this order.
    Record record{reader.required<UUID>("id"), reader.required<std::int64_t>("revision"), readTime(reader)};
    reader.readIfPresent("deleted", record.deleted);
    reader.readIfPresent("computer", record.computer);
    // Leaves before the profile and the secret are read, so a tombstone carries neither, even if
    // the text has them.
    if (record.deleted) return record;

    reader.readIfPresent("profile", record.profile);
    // A live record must have a profile. A lacking secret is accepted below and stays unset.
    if (!record.profile) reader.corrupted(tr("нет профиля"));
    record.profile = ConfigurationValidator::normalized(*record.profile);
    reader.readIfPresent(secretKey, record.*secret);
    return record;
}

} // namespace

std::string SyncProfileRecord::fingerprint() const {
    if (deleted) return std::string(tombstoneFingerprint);
    // A record without a profile counts as a blank one with this id. Normalising first keeps a
    // mere difference in spelling from looking like a change.
    InternalProfile content = ConfigurationValidator::normalized(profile.value_or(InternalProfile{.id = id}));
    return digest("internal", Json::object().set("profile", content).set("password", password.value_or("")));
}

Json SyncProfileRecord::toJson() const {
    return encodeItem(*this, "password", password);
}

SyncProfileRecord SyncProfileRecord::fromJson(const JsonReader& reader) {
    return decodeItem(reader, "password", &SyncProfileRecord::password);
}

std::string SyncExitRecord::fingerprint() const {
    if (deleted) return std::string(tombstoneFingerprint);
    ExitProfile content = ConfigurationValidator::normalized(
        profile.value_or(ExitProfile{.id = id, .dnsServers = {"1.1.1.1", "1.0.0.1"}}));
    // Cleared after normalising, on the copy, so that two computers with different addresses get
    // the same fingerprint.
    content.tunnelAddress.clear();
    // The private key is always blank here, yet the member has to stay: without it every exit's
    // digest would change and the records would look edited.
    Json body = Json::object().set("profile", content).set("privateKey", "");
    return digest("exit", body.set("presharedKey", presharedKey.value_or("")));
}

SyncExitRecord SyncExitRecord::cleaned() const {
    // Works on a copy, so the record in memory keeps its address and key.
    SyncExitRecord copy = *this;
    copy.privateKey.reset();
    if (copy.profile) copy.profile->tunnelAddress.clear();
    return copy;
}

Json SyncExitRecord::toJson() const {
    return encodeItem(cleaned(), "presharedKey", presharedKey);
}

SyncExitRecord SyncExitRecord::fromJson(const JsonReader& reader) {
    return decodeItem(reader, "presharedKey", &SyncExitRecord::presharedKey);
}

SyncDirectRecord SyncDirectRecord::make(std::int64_t revision, Date modifiedAt, std::string computer,
                                        const DirectList& list, const DirectSettings& direct) {
    // Filled by position, in the order of the struct's fields. Empty extensions become absent,
    // which keeps hasExtensions false for a plain list.
    return {revision,
            modifiedAt,
            std::move(computer),
            list.addresses,
            list.domains,
            unlessEmpty(std::optional(commentsOf(list, direct))),
            unlessEmpty(std::optional(direct.ownSets)),
            unlessEmpty(std::optional(direct.enabledCatalogSets))};
}

DirectList SyncDirectRecord::list() const {
    return ConfigurationValidator::normalized(DirectList{addresses, domains});
}

void SyncDirectRecord::apply(DirectSettings& direct) const {
    // Replaces and does not merge: an absent extension empties the setting it stands for.
    direct.comments = comments.value_or(std::map<std::string, std::string>{});
    direct.ownSets = ownSets.value_or(std::vector<OwnDirectSet>{});
    direct.enabledCatalogSets = enabledCatalogSets.value_or(std::vector<std::string>{});
}

bool SyncDirectRecord::isEmpty() const {
    return list().isEmpty() && !unlessEmpty(ownSets) && !unlessEmpty(enabledCatalogSets);
}

std::string SyncDirectRecord::fingerprint() const {
    // Qualified because the member toJson would hide the free function.
    Json body = nimbrel::toJson(list());
    body.set("comments", unlessEmpty(comments)).set("ownSets", unlessEmpty(ownSets));
    return digest("direct", body.set("enabledCatalogSets", unlessEmpty(enabledCatalogSets)));
}

Json SyncDirectRecord::toJson() const {
    return encodeFields(*this);
}

SyncDirectRecord SyncDirectRecord::fromJson(const JsonReader& reader) {
    auto record = decodeFields<SyncDirectRecord>(reader);
    // Replaces the time that decodeFields read, so that this record's stamp also equals its
    // written copy.
    record.modifiedAt = readTime(reader);
    return record;
}

} // namespace nimbrel

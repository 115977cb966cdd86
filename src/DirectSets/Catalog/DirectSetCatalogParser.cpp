/*
 * Turns a signed token into a CachedCatalog, or throws DirectSetCatalogError. parseResponse
 * unwraps the token from its JSON envelope and hands it to parseToken, which has the signature
 * checked before the sets are decoded, then compares the country and converts the sets. The Sent
 * structs mirror the JSON, and the conversion fills in absent texts and drops unusable entries.
 * Errors in JSON decoding are mapped to the kind malformed, so the caller sees one error type.
 */
#include "DirectSets/Catalog/DirectSetCatalogParser.h"

#include "Base/Collections.h"
#include "Base/Crypto.h"
#include "Base/JsonCoding.h"
#include "DirectSets/Catalog/Base64URL.h"
#include "Localization/L10n.h"
#include "Net/DomainName.h"
#include "Net/IPv4Network.h"

namespace nimbrel {
namespace {

using enum DirectSetCatalogError::Kind;

struct Envelope {
    std::string catalog;
};
BOOST_DESCRIBE_STRUCT(Envelope, (), (catalog))

struct Header {
    std::int64_t v = 0;
    std::string kid;
    std::string type;
};
BOOST_DESCRIBE_STRUCT(Header, (), (v, kid, type))

struct SentEntry {
    // When absent, the value alone decides what the entry is.
    std::optional<std::string> kind;
    std::string value;
    std::optional<std::string> comment;
};
BOOST_DESCRIBE_STRUCT(SentEntry, (), (kind, value, comment))

struct SentSet {
    std::string id;
    std::int64_t revision = 0;
    std::int64_t updatedAt = 0;
    std::string name;
    std::optional<std::string> nameEn;
    std::optional<std::string> description;
    std::optional<std::string> descriptionEn;
    std::vector<SentEntry> entries;
};
BOOST_DESCRIBE_STRUCT(SentSet, (), (id, revision, updatedAt, name, nameEn, description, descriptionEn, entries))

struct Payload {
    std::string country;
    std::int64_t iat = 0;
    std::vector<SentSet> sets;
};
BOOST_DESCRIBE_STRUCT(Payload, (), (country, iat, sets))

std::string message(DirectSetCatalogError::Kind kind, const std::string& subject) {
    switch (kind) {
        case unsupportedVersion: return tr("Каталог наборов формата %@: обновите Vodevov", subject);
        case wrongCountry: return tr("Сайт прислал наборы страны %@, а нужны другой", subject);
        case unknownKey: return tr("Каталог наборов подписан неизвестным ключом");
        case wrongType: return tr("Ответ сайта не похож на каталог наборов");
        case badSignature: return tr("Подпись каталога наборов не сходится");
        // Leaves the switch for the shared return below, which gives every path a result.
        case malformed: break;
    }
    return tr("Каталог наборов повреждён");
}

template <class Record>
Record decoded(std::string_view json) try {
    return decodeJson<Record>(json, JsonStyle::document);
} catch (const DecodingError&) {
    throw DirectSetCatalogError(malformed);
}

/// Only the header is read before the signature has been checked.
Payload verifiedPayload(std::string_view token, const SigningKeyring& keyring) {
    auto pieces = Text::split(Text::trimWhitespace(token), '.');
    // Exactly one dot is allowed: "a.b" passes, while "a" and "a.b.c" are malformed.
    if (pieces.size() != 2) throw DirectSetCatalogError(malformed);
    auto json = Base64URL::decode(pieces[0]);
    auto signature = Base64URL::decode(pieces[1]);
    if (!json || !signature) throw DirectSetCatalogError(malformed);

    // The same JSON is decoded twice: here for the few fields needed to choose a key, and as a
    // Payload once the signature has matched.
    auto header = decoded<Header>(asText(*json));
    if (header.type != DirectSetCatalogParser::type) throw DirectSetCatalogError(wrongType);
    if (header.v != DirectSetCatalogParser::version) {
        throw DirectSetCatalogError(unsupportedVersion, std::to_string(header.v));
    }
    // The key id in the header is still unverified; it can only select among the keys already in
    // the ring.
    const Bytes* key = valueAt(keyring.keys, header.kid);
    if (!key) throw DirectSetCatalogError(unknownKey, header.kid);
    // The signature covers the base64url text as it was sent, not the decoded JSON, so the first
    // piece must reach this call unchanged.
    if (!Crypto::isValidSignature(*signature, asBytes(pieces[0]), *key)) throw DirectSetCatalogError(badSignature);
    return decoded<Payload>(asText(*json));
}

// What the value parses as has to agree with the stated kind. A network sent as "domain" is
// dropped, and so is a domain name sent as "network"; with no kind, or one that is neither of
// these words, both are kept.
std::optional<DirectEntry> usableEntry(const SentEntry& sent) {
    DirectEntry entry{Text::trimBlanks(sent.value), sent.comment.value_or("")};
    bool usable = IPv4Network::parse(entry.value) ? sent.kind != "domain"
                                                  : sent.kind != "network" && DomainName::fromUserInput(entry.value);
    return usable ? std::optional(std::move(entry)) : std::nullopt;
}

CatalogSet catalogSet(const SentSet& sent) {
    return {
        .id = sent.id,
        .revision = sent.revision,
        .updatedAt = {static_cast<Seconds>(sent.updatedAt)},
        .name = sent.name,
        .nameEn = sent.nameEn.value_or(""),
        .description = sent.description.value_or(""),
        .descriptionEn = sent.descriptionEn.value_or(""),
        .entries = compactMapped(sent.entries, usableEntry),
    };
}

} // namespace

// The base class is built before the members, so the message reads the offending text before it is
// moved into subject.
DirectSetCatalogError::DirectSetCatalogError(Kind fault, std::string offending)
    : std::runtime_error(message(fault, offending)), kind(fault), subject(std::move(offending)) {}

namespace DirectSetCatalogParser {

CachedCatalog parseResponse(std::string_view body, const SigningKeyring& keyring, std::string_view country,
                            std::optional<std::string> etag, Date now) {
    return parseToken(decoded<Envelope>(body).catalog, keyring, country, std::move(etag), now);
}

CachedCatalog parseToken(std::string_view token, const SigningKeyring& keyring, std::string_view country,
                         std::optional<std::string> etag, Date now) {
    Payload payload = verifiedPayload(token, keyring);
    std::string sentCountry = Text::uppercased(payload.country);
    // Case does not matter here: "ru" matches "RU". The error keeps the spelling that was sent,
    // while the catalog stores the upper-case form.
    if (sentCountry != Text::uppercased(country)) throw DirectSetCatalogError(wrongCountry, payload.country);
    return {std::move(sentCountry), std::move(etag), now, mapped(payload.sets, catalogSet)};
}

} // namespace DirectSetCatalogParser
} // namespace nimbrel

/*
 * Writes a configuration and its secrets as one JSON text, and reads such a text back. Reading
 * runs in a fixed order: parse, judge the header, fill in missing ids, read and normalise the
 * body, validate. The header comes first so that a file of another format or version is refused
 * for that reason and not for some member it lacks. In memory the secrets live in a bundle apart
 * from the items and are joined to them by id; in the text they stand inside each entry. Refusals
 * leave decode as values, and a DecodingError from the body becomes Malformed.
 */
#include "Settings/SettingsDocument.h"

#include <fmt/format.h>

#include "Base/Collections.h"
#include "Base/JsonCoding.h"
#include "Localization/L10n.h"
#include "Models/DecodingErrorText.h"
#include "Models/Plural.h"
#include "Validation/ConfigurationValidator.h"

namespace nimbrel {
namespace {

// Known here only so that headerFault can tell a sync file from a file that is foreign altogether.
constexpr std::string_view syncFormat = "nimbrel-sync";

Json entry(const InternalProfile& profile, const SecretsBundle& secrets) {
    return toJson(profile).set("password", secrets.ofProfile(profile.id).password);
}

Json entry(const ExitProfile& exit, const SecretsBundle& secrets) {
    ExitSecrets keys = secrets.ofExit(exit.id);
    return toJson(exit)
        .set("mask", exit.mask)
        .set("privateKey", keys.privateKey)
        .set("presharedKey", keys.presharedKey);
}

/// The member when it is there and of this type.
template <class T>
std::optional<T> leniently(const JsonReader& root, std::string_view key) {
    // A member of the wrong type throws, and here that counts as absent. This lets headerFault try
    // one type after another on the same member.
    try {
        return root.optional<T>(key);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

std::optional<SettingsDocumentError> headerFault(const JsonReader& root) {
    auto format = leniently<std::string>(root, "format");
    // This test must stand before the next one, which would report a sync file as a wrong format.
    // A missing or non-text format equals neither constant and ends as WrongFormat.
    if (format == syncFormat) return SettingsError::ICloudSyncFile{};
    if (format != SettingsDocument::format) return SettingsError::WrongFormat{};

    // Only a number can be accepted: 1 and 2 pass, while 3 is refused as "3". The reads below
    // serve the message alone.
    if (auto number = leniently<std::int64_t>(root, "version")) {
        if (*number >= SettingsDocument::oldestVersion && *number <= SettingsDocument::version) return std::nullopt;
        return SettingsError::UnsupportedVersion{std::to_string(*number)};
    }
    // A version written as text is refused even when it reads "2"; the quotation marks show the
    // user that the type is what differs.
    if (auto text = leniently<std::string>(root, "version"))
        return SettingsError::UnsupportedVersion{"«" + *text + "»"};
    if (auto real = leniently<double>(root, "version")) return SettingsError::UnsupportedVersion{fmt::to_string(*real)};
    // Without a version in the error, the message says that the file has no version number.
    return SettingsError::UnsupportedVersion{};
}

/// Entries written by hand need no id.
void supplyMissingIDs(Json& root, std::string_view key) {
    const Json* list = root.find(key);
    // A list that is missing or is no array stays as it is, for readBody to judge.
    if (!list || !list->getIf<Json::Array>()) return;
    // find gives a const view, so the entries are changed in a copy that set puts back.
    Json::Array entries = *list->getIf<Json::Array>();
    for (Json& each : entries) {
        const Json* id = each.find("id");
        // A null id counts as missing, but any other value is kept, even one that cannot be read
        // as an id. The new id is random, so decoding the same text twice gives such an entry two
        // different ids.
        if (each.getIf<Json::Object>() && (!id || id->isNull())) each.set("id", UUID::random());
    }
    root.set(key, entries);
}

// A missing list gives an empty vector. The item is stored first and readSecrets then gets its id,
// so the secrets are filed under the same id that the configuration holds.
template <class Item>
std::vector<Item> readEntries(const JsonReader& root, std::string_view key,
                              const std::function<void(UUID, const JsonReader&)>& readSecrets) {
    std::vector<Item> items;
    if (auto list = root.memberIfPresent(key)) {
        list->forEachElement([&](const JsonReader& each) {
            items.push_back(ConfigurationValidator::normalized(each.as<Item>()));
            readSecrets(items.back().id, each);
        });
    }
    return items;
}

// Absent means empty, yet a value of the wrong type still throws, unlike in leniently: a damaged
// key must not pass for a missing one.
std::string secret(const JsonReader& each, std::string_view key) {
    return each.optional<std::string>(key).value_or("");
}

SettingsDocument readBody(const JsonReader& root) {
    // The export date may be absent or unreadable without spoiling the import.
    SettingsDocument document{.exportedAt = leniently<Date>(root, "exportedAt")};
    NimbrelConfiguration& configuration = document.configuration;
    configuration.profiles = readEntries<InternalProfile>(root, "profiles", [&](UUID id, const JsonReader& each) {
        document.secrets.internals[id] = {secret(each, "password")};
    });
    configuration.exits = readEntries<ExitProfile>(root, "exits", [&](UUID id, const JsonReader& each) {
        // Both values are strings and are placed by position, private key first, so the compiler
        // would not notice a swap.
        document.secrets.exits[id] = {secret(each, "privateKey"), secret(each, "presharedKey")};
    });
    // A missing member leaves the default in place; normalising and clamping then run on whichever
    // value is there.
    root.readIfPresent("directList", configuration.directList);
    configuration.directList = ConfigurationValidator::normalized(configuration.directList);
    root.readIfPresent("watchdog", configuration.watchdog);
    configuration.watchdog = configuration.watchdog.clamped();
    root.readIfPresent("tearDownOnQuit", configuration.tearDownOnQuit);
    return document;
}

std::optional<Json> parseObject(std::string_view text) {
    try {
        Json root = Json::parse(text);
        // Valid JSON that is no object, such as [1], gives nothing, just like text that does not
        // parse, so decode reports both as NotJSON.
        return root.getIf<Json::Object>() ? std::optional(std::move(root)) : std::nullopt;
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

} // namespace

std::string SettingsDocument::encoded() const {
    // The overload of entry is chosen by the item type, so one lambda serves both lists.
    auto entries = [&](const auto& items) {
        return mapped(items, [&](const auto& item) { return entry(item, secrets); });
    };
    return Json::object()
        .set("format", format)
        .set("version", version)
        .set("exportedAt", exportedAt)
        .set("profiles", entries(configuration.profiles))
        .set("exits", entries(configuration.exits))
        .set("directList", configuration.directList)
        .set("watchdog", configuration.watchdog)
        .set("tearDownOnQuit", configuration.tearDownOnQuit)
        .write(JsonStyle::document);
}

tl::expected<SettingsDocument, SettingsDocumentError> SettingsDocument::decode(std::string_view text) {
    auto root = parseObject(text);
    if (!root) return tl::unexpected(SettingsError::NotJSON{});
    if (auto fault = headerFault(JsonReader(*root, JsonStyle::document))) return tl::unexpected(*fault);
    // Ids have to be in place before readBody files secrets under them. This changes the tree, so
    // the body gets a reader of its own, made afterwards.
    supplyMissingIDs(*root, "profiles");
    supplyMissingIDs(*root, "exits");
    try {
        SettingsDocument document = readBody(JsonReader(*root, JsonStyle::document));
        // An imported exit has to bring its private key, hence the false.
        auto problems = ConfigurationValidator::validate(document.configuration, document.secrets,
                                                         /*allowEmptyExitPrivateKey=*/false);
        if (problems.empty()) return document;
        // All the problems go into the error; shortening the list is left to the text made from
        // it.
        return tl::unexpected(SettingsError::Invalid{mapped(problems, &ConfigurationValidator::Problem::description)});
    } catch (const DecodingError& fault) {
        return tl::unexpected(SettingsError::Malformed{describe(fault)});
    }
}

std::string SettingsDocument::summary() const {
    auto profiles = std::ssize(configuration.profiles);
    auto exits = std::ssize(configuration.exits);
    // Addresses and domains count together: 3 addresses and 2 domains are 5 lines. With none, the
    // last part of the text is left out.
    auto lines = std::ssize(configuration.directList.addresses) + std::ssize(configuration.directList.domains);
    std::string text =
        fmt::format("{} {}, {} {}", profiles, Plural::connections(profiles), exits, Plural::exits(exits));
    if (lines > 0) text += ", " + tr("%@ %@ «Прямо в интернет»", lines, Plural::entries(lines));
    return text;
}

} // namespace nimbrel

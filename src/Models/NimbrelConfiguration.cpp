#include "Models/NimbrelConfiguration.h"

#include "Base/Collections.h"
#include "Base/JsonCoding.h"
#include "Localization/L10n.h"

namespace nimbrel {

BOOST_DESCRIBE_STRUCT(NimbrelConfiguration, (), (profiles, exits, directList, direct, watchdog, tearDownOnQuit, iCloud))

namespace {

auto hasID(UUID id) {
    return [id](const auto& record) { return record.id == id; };
}

template <class Record>
void replaceOrAppend(std::vector<Record>& records, Record record) {
    if (Record* stored = findIf(records, hasID(record.id))) {
        *stored = std::move(record);
    } else {
        records.push_back(std::move(record));
    }
}

void addToLegacySet(DirectSettings& direct, std::vector<DirectEntry> entries) {
    if (OwnDirectSet* set = findIf(direct.ownSets, hasID(OwnDirectSet::legacyID))) {
        std::set<std::string> held;
        for (const DirectEntry& entry : set->entries) held.insert(entry.value);
        for (DirectEntry& entry : entries) {
            if (held.insert(entry.value).second) set->entries.push_back(std::move(entry));
        }
        return;
    }
    std::string name = tr("Мои записи");
    if (direct.nameIsTaken(name)) name += " (1)";
    direct.ownSets.push_back({OwnDirectSet::legacyID, name, true, std::move(entries)});
}

} // namespace

const InternalProfile* NimbrelConfiguration::profile(UUID id) const {
    return findIf(profiles, hasID(id));
}

const ExitProfile* NimbrelConfiguration::exit(UUID id) const {
    return findIf(exits, hasID(id));
}

std::optional<ProfileKind> NimbrelConfiguration::kind(UUID id) const {
    if (profile(id)) return ProfileKind::internal;
    if (exit(id)) return ProfileKind::exit;
    return std::nullopt;
}

std::optional<std::string> NimbrelConfiguration::displayName(UUID id) const {
    if (const InternalProfile* record = profile(id)) return record->displayName();
    if (const ExitProfile* record = exit(id)) return record->displayName();
    return std::nullopt;
}

void NimbrelConfiguration::upsert(InternalProfile record) {
    replaceOrAppend(profiles, std::move(record));
}

void NimbrelConfiguration::upsert(ExitProfile record) {
    replaceOrAppend(exits, std::move(record));
}

void NimbrelConfiguration::remove(UUID id) {
    std::erase_if(profiles, hasID(id));
    std::erase_if(exits, hasID(id));
}

std::optional<NimbrelConfiguration> NimbrelConfiguration::foldingLegacyDirectList() const {
    if (directList.isEmpty()) return std::nullopt;
    std::vector<std::string> lines = directList.addresses;
    append(lines, directList.domains);

    NimbrelConfiguration folded = *this;
    addToLegacySet(folded.direct,
                   mapped(lines, [this](const std::string& line) { return DirectEntry{line, direct.comment(line)}; }));
    folded.directList = {};
    folded.direct.comments.clear();
    return folded;
}

Json NimbrelConfiguration::toJson() const {
    Json json = encodeFields(*this);
    if (direct.isDefault()) json.remove("direct");
    return json;
}

NimbrelConfiguration NimbrelConfiguration::fromJson(const JsonReader& reader) {
    return decodeFields<NimbrelConfiguration>(reader);
}

} // namespace nimbrel

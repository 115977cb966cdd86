/*
 * Joins the separate areas into one table from Russian text to English. The first call of
 * strings() runs parts() and merged(), and later calls return the same table. Plurals stay outside
 * it, in a list of their own.
 */
#include "Localization/EnglishTable.h"

#include "Localization/English/Areas.h"

namespace nimbrel::EnglishTable {

std::vector<EnglishArea> parts() {
    // Order matters for repeated keys, since later areas are merged over earlier ones.
    return {englishCommon,   englishClient,   englishDNS,           englishDirectSets,    englishEngine,
            englishHelper,   englishIPC,      englishLogging,       englishModels,        englishNet,
            englishParsing,  englishPlatform, englishPlatformTexts, englishLinuxAdapters, englishPresentation,
            englishSettings, englishSync,     englishValidation};
}

Strings merged(const std::vector<EnglishArea>& areas) {
    Strings table;
    for (const EnglishArea& area : areas) {
        // A repeated key silently keeps the English met last, within an area as well as between
        // areas.
        for (const EnglishRow& row : area) table.insert_or_assign(row.key, row.english);
    }
    return table;
}

// A local static is initialized once even if several threads arrive together, so they share one
// table.
const Strings& strings() {
    // Never destroyed: threads may still render while the process exits.
    static const Strings* const table = new Strings(merged(parts()));
    return *table;
}

const std::initializer_list<EnglishPlural>& plurals() {
    return englishPlurals;
}

} // namespace nimbrel::EnglishTable

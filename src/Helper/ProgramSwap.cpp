/*
 * Swaps programs in two phases: stage copies each replacement beside its target, then swapAll
 * renames them into place one by one. A failure undoes nothing by itself; the destructor goes by
 * the commit and each entry's flags to restore the old programs or just clear up.
 */
#include "Helper/ProgramSwap.h"

#include <fmt/format.h>

#include "Base/FileDescriptor.h"
#include "Helper/HelperFiles.h"
#include "Localization/L10n.h"

namespace nimbrel {

ProgramSwap::~ProgramSwap() {
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        ::unlink(entry->replacement.c_str());
        // An entry that was not swapped has its target untouched, and its backup, if any, is
        // merely a second link to the same file.
        if (committed || !entry->swapped) {
            ::unlink(entry->backup.c_str());
        } else if (entry->hasBackup) {
            ::rename(entry->backup.c_str(), entry->target.c_str());
        } else {
            ::unlink(entry->target.c_str());
        }
    }
}

std::optional<std::string> ProgramSwap::stage(const std::string& name, const std::string& source) {
    std::string hidden = directory + "/." + name;
    // Recorded before the copy starts, so that the destructor deletes a half-written replacement
    // too.
    const Entry& entry = entries.emplace_back(directory + "/" + name, hidden + ".new", hidden + ".old");
    ::unlink(entry.replacement.c_str());
    if (auto error = HelperFiles::copyAsRoot(source, entry.replacement)) {
        return fmt::format(untranslated("Не удалось скопировать {}: {}"), name, *error);
    }
    return std::nullopt;
}

std::optional<std::string> ProgramSwap::swapAll() {
    for (Entry& entry : entries) {
        ::unlink(entry.backup.c_str());
        entry.hasBackup = ::link(entry.target.c_str(), entry.backup.c_str()) == 0;
        // ENOENT means that no earlier program had this name; undoing the swap then deletes the
        // new one.
        if (!entry.hasBackup && errno != ENOENT) {
            return fmt::format(untranslated("Не удалось сохранить прежний {}: {}"), entry.target, errorText(errno));
        }
        entry.swapped = ::rename(entry.replacement.c_str(), entry.target.c_str()) == 0;
        if (!entry.swapped) {
            return fmt::format(untranslated("Не удалось заменить {}: {}"), entry.target, errorText(errno));
        }
    }
    return std::nullopt;
}

bool ProgramSwap::isLeftover(std::string_view name) {
    return name.starts_with('.') && (name.ends_with(".new") || name.ends_with(".old"));
}

} // namespace nimbrel

#include "Platform/SplitDNSTexts.h"

#include "Localization/L10n.h"

namespace nimbrel {

const SplitDNSTexts& SplitDNSTexts::macOS() {
    static const SplitDNSTexts texts{
        .appliedArrow = "→ nameserver",
        .foreignPrefix{untranslated("чужой файл")},
        .foreignAction{untranslated("ничего: файл не Davazura")},
        .rewrittenPrefix{untranslated("файл пропал или в нём другой DNS")},
        .rewrittenAction{untranslated("записан заново")},
        .okLabel{untranslated("файлов")},
        .directRewrittenPrefix = "resolver",
        .directAction{untranslated("возвращены маршрут и resolver")},
        .routesOnlyAction{untranslated("возвращены маршруты и resolver (только маршруты)")},
    };
    return texts;
}

std::string SplitDNSTexts::applied(const std::string& location, const std::string& nameservers) const {
    return isMacOSWording() ? tr("Vodevov: %@ → nameserver %@", location, nameservers)
                            : tr("Vodevov: %@ %@ %@", location, appliedArrow, nameservers);
}

std::string SplitDNSTexts::foreign(const std::string& files) const {
    return isMacOSWording() ? tr("чужой файл: %@", files) : foreignPrefix + ": " + files;
}

std::string SplitDNSTexts::foreignActionText() const {
    return isMacOSWording() ? tr("ничего: файл не Davazura") : foreignAction;
}

std::string SplitDNSTexts::rewritten(const std::string& files) const {
    return isMacOSWording() ? tr("файл пропал или в нём другой DNS: %@", files) : rewrittenPrefix + ": " + files;
}

std::string SplitDNSTexts::rewrittenActionText() const {
    return isMacOSWording() ? tr("записан заново") : rewrittenAction;
}

std::string SplitDNSTexts::ok(std::size_t count) const {
    return isMacOSWording() ? tr("файлов: %@", count) : okLabel + ": " + std::to_string(count);
}

std::string SplitDNSTexts::directActionText() const {
    return isMacOSWording() ? tr("возвращены маршрут и resolver") : directAction;
}

std::string SplitDNSTexts::routesOnlyActionText(std::int64_t attempt) const {
    return isMacOSWording() ? tr("возвращены маршруты и resolver (только маршруты), попытка %@", attempt)
                            : tr("%@, попытка %@", routesOnlyAction, attempt);
}

} // namespace nimbrel

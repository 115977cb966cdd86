#pragma once

#include <cstdint>
#include <string>

namespace nimbrel {

/// The words in which the resolver checks report. The macOS wording follows the current language; any other is
/// shown as it is stored.
struct SplitDNSTexts {
    std::string appliedArrow;
    std::string foreignPrefix;
    std::string foreignAction;
    std::string rewrittenPrefix;
    std::string rewrittenAction;
    std::string okLabel;
    std::string directRewrittenPrefix;
    std::string directAction;
    std::string routesOnlyAction;

    static const SplitDNSTexts& macOS();
    bool isMacOSWording() const { return *this == macOS(); }

    std::string applied(const std::string& location, const std::string& nameservers) const;
    std::string foreign(const std::string& files) const;
    std::string foreignActionText() const;
    std::string rewritten(const std::string& files) const;
    std::string rewrittenActionText() const;
    std::string ok(std::size_t count) const;
    std::string directActionText() const;
    std::string routesOnlyActionText(std::int64_t attempt) const;

    bool operator==(const SplitDNSTexts&) const = default;
};

} // namespace nimbrel

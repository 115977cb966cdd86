#pragma once

#include <memory>

#include "Base/Clock.h"
#include "Client/ConfigurationStoring.h"
#include "Platform/FileStoring.h"

namespace nimbrel {

/// The file "profiles.json". A broken one is set aside under a time-stamped name, so that nothing is lost.
class ProfileStore final : public ConfigurationStoring {
public:
    using Environment = std::map<std::string, std::string>;

    static constexpr int directoryMode = 0700;
    static constexpr int fileMode = 0600;

    static std::string macOSPath(const std::string& home);
    static std::string linuxPath(const Environment& environment, const std::string& home);
    static std::string windowsPath(const Environment& environment, const std::string& home);

    /// Touches no file.
    ProfileStore(std::string file, std::shared_ptr<FileStoring> fileStore, const Clock& time = Clock::system(),
                 TimeZone timeZone = TimeZone::system());

    const std::string& path() const { return location; }

    ConfigurationLoad load() override;
    void save(const NimbrelConfiguration& configuration) override;

private:
    std::optional<std::string> setAside(std::string_view contents) const;

    std::string location;
    std::shared_ptr<FileStoring> files;
    const Clock& clock;
    TimeZone zone;
};

} // namespace nimbrel

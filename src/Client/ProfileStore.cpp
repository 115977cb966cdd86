/*
 * Keeps the configuration in one JSON file and works out where that file belongs on each platform.
 * Loading ends in one of three ways: a fresh start when there is no file, the decoded
 * configuration, or a recovery with its reason. A recovery names a backup only if the broken file
 * was set aside, which tells the caller whether the path may be written again. Saving goes through
 * the injected file store.
 */
#include "Client/ProfileStore.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>

#include "Base/Collections.h"
#include "Base/FileDescriptor.h"
#include "Base/JsonCoding.h"
#include "Base/Text.h"
#include "Localization/L10n.h"
#include "Models/DecodingErrorText.h"
#include "Platform/DescriptorIO.h"

namespace nimbrel {
namespace {

/// Fails when the name is taken.
bool createFile(const std::string& path, std::string_view contents) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ProfileStore::fileMode));
    if (!file) return false;
    // The caller removes the original after a success, so the copy must have reached the disk
    // first.
    if (DescriptorIO::writeAll(file.get(), contents) && ::fsync(file.get()) == 0) return true;
    ::unlink(path.c_str());
    return false;
}

} // namespace

std::string ProfileStore::macOSPath(const std::string& home) {
    return home + "/Library/Application Support/Nimbrel/profiles.json";
}

std::string ProfileStore::linuxPath(const Environment& environment, const std::string& home) {
    const std::string* base = valueAt(environment, "XDG_CONFIG_HOME");
    // Only an absolute base counts: "/cfg" gives "/cfg/nimbrel/profiles.json", while "cfg" falls
    // back to ".config" in the home directory.
    return (base && base->starts_with('/') ? *base : home + "/.config") + "/nimbrel/profiles.json";
}

std::string ProfileStore::windowsPath(const Environment& environment, const std::string& home) {
    const std::string* base = valueAt(environment, "APPDATA");
    // An empty APPDATA counts as unset. "C:\Data" becomes "C:/Data/Nimbrel/profiles.json".
    return Text::replacing(base && !base->empty() ? *base : home + "/AppData/Roaming", "\\", "/") +
           "/Nimbrel/profiles.json";
}

ProfileStore::ProfileStore(std::string file, std::shared_ptr<FileStoring> fileStore, const Clock& time,
                           TimeZone timeZone)
    : location(std::move(file)), files(std::move(fileStore)), clock(time), zone(timeZone) {}

ConfigurationLoad ProfileStore::load() {
    FileDescriptor file(::open(location.c_str(), O_RDONLY | O_CLOEXEC));
    auto contents = file ? DescriptorIO::readAll(file.get()) : std::nullopt;
    if (!contents) {
        int failure = errno;
        // A directory can be opened for reading, so EISDIR comes from the read and not from the
        // open.
        if (failure == ENOENT || failure == ENOTDIR || failure == EISDIR) return Load::Fresh{};
        // The file may be perfectly good. Taking it for missing would let the next save replace it.
        return Load::Recovered{std::nullopt, errorText(failure)};
    }
    try {
        auto configuration = decodeJson<NimbrelConfiguration>(*contents, JsonStyle::profilesFile);
        configuration.watchdog = configuration.watchdog.clamped();
        return Load::Loaded{std::move(configuration)};
    } catch (const DecodingError& error) {
        return Load::Recovered{setAside(*contents), describe(error)};
    } catch (const std::exception&) {
        return Load::Recovered{setAside(*contents), tr("это не JSON")};
    }
}

// A hard link is tried first; where it fails, the contents already read go into a new file. The
// old name is removed only after one of the two has worked, so an empty result means that the
// original is still in place.
std::optional<std::string> ProfileStore::setAside(std::string_view contents) const {
    CivilTime now = zone.civilTime(clock.now());
    // Local time, padded with zeros: 7:05:02 on 9 March 2031 gives
    // "profiles.json.broken-20310309-070502".
    std::string backup = fmt::format("{}.broken-{:04}{:02}{:02}-{:02}{:02}{:02}", location, now.year, now.month,
                                     now.day, now.hour, now.minute, now.second);
    // Unlike rename(), neither way replaces an earlier copy of the same name.
    if (::link(location.c_str(), backup.c_str()) != 0 && !createFile(backup, contents)) return std::nullopt;
    ::unlink(location.c_str());
    return backup;
}

void ProfileStore::save(const NimbrelConfiguration& configuration) {
    // A bare file name, or a file directly under the root (slash at 0), has no directory to
    // create.
    if (std::size_t slash = location.rfind('/'); slash != std::string::npos && slash > 0) {
        files->ensureDirectory(location.substr(0, slash), directoryMode);
    }
    files->write(location, encodeJson(configuration, JsonStyle::profilesFile), fileMode);
}

} // namespace nimbrel

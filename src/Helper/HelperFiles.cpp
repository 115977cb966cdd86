#include "Helper/HelperFiles.h"

#include <endian.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>

#include "Base/Collections.h"
#include "Base/FileDescriptor.h"
#include "Helper/ClientUser.h"
#include "Helper/FileAccess.h"
#include "Helper/ProgramSwap.h"
#include "IPC/HelperConstants.h"
#include "Localization/L10n.h"
#include "Platform/LocalFileStore.h"

namespace nimbrel::HelperFiles {
namespace {

constexpr const char* accessACL = "system.posix_acl_access";
/// What a directory hands down to new files.
constexpr const char* defaultACL = "system.posix_acl_default";

/// Whether there was one.
bool removeACL(const std::string& path, const char* kind) {
    return ::lgetxattr(path.c_str(), kind, nullptr, 0) > 0 && ::lremovexattr(path.c_str(), kind) == 0;
}

/// Replaces the ACL of a directory of mode 0750 with one that lets one more user read it.
bool grantReading(const std::string& directory, uid_t user) {
    auto entry = [](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id = ACL_UNDEFINED_ID) {
        return posix_acl_xattr_entry{htole16(tag), htole16(permissions), htole32(id)};
    };
    constexpr std::uint16_t reading = ACL_READ | ACL_EXECUTE;
    struct {
        posix_acl_xattr_header header;
        posix_acl_xattr_entry entries[5];
    } acl{{htole32(POSIX_ACL_XATTR_VERSION)},
          {entry(ACL_USER_OBJ, reading | ACL_WRITE), entry(ACL_USER, reading, user), entry(ACL_GROUP_OBJ, reading),
           entry(ACL_MASK, reading), entry(ACL_OTHER, 0)}};
    removeACL(directory, defaultACL);
    return ::lsetxattr(directory.c_str(), accessACL, &acl, sizeof acl, 0) == 0;
}

std::string changeOwner(const std::string& path, const struct stat& was, uid_t owner, gid_t group) {
    if (::lchown(path.c_str(), owner, group) != 0) {
        return fmt::format(untranslated("{}: не удалось сменить владельца {}:{}: {}"), path, was.st_uid, was.st_gid,
                           errorText(errno));
    }
    return fmt::format(untranslated("{}: владелец {}:{} заменён на {}:{}"), path, was.st_uid, was.st_gid, owner, group);
}

std::string changeMode(const std::string& path, mode_t current, mode_t wanted) {
    if (::chmod(path.c_str(), wanted) != 0) {
        return fmt::format(untranslated("{}: не удалось сменить права {:o}: {}"), path, current, errorText(errno));
    }
    return fmt::format(untranslated("{}: права {:o} заменены на {:o}"), path, current, wanted);
}

/// Whether someone other than root could have changed what the path holds.
bool isOpenToOthers(const struct stat& status) {
    return status.st_uid != 0 || (status.st_mode & 022) != 0;
}

/// `cmake --install` links the programs that the system has; such a link is no fault.
bool isInstalledLink(const std::string& path, const std::string& name) {
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode) || status.st_uid != 0) return false;
    if (name == HelperConstants::helperName || !contains(HelperConstants::installedBinaries, name)) return false;
    std::array<char, 4096> target{};
    ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    return length > 0 && std::string_view(target.data(), static_cast<std::size_t>(length)) == "/usr/bin/" + name;
}

constexpr std::string_view distrustedSuffix = ".distrusted";

} // namespace

std::optional<std::string> copyAsRoot(const std::string& source, const std::string& destination) try {
    FileDescriptor from(checked(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)));
    FileDescriptor to(checked(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700)));
    forEachChunk(from.get(), [&](std::string_view chunk) { writeChunk(to.get(), chunk); });
    checked(::fchown(to.get(), 0, 0));
    checked(::fchmod(to.get(), 0755));
    checked(::fsync(to.get()));

    // Some file systems answer yes to all that and change nothing.
    struct stat status{};
    checked(::fstat(to.get(), &status));
    if (status.st_uid == 0 && status.st_gid == 0 && (status.st_mode & 07777) == 0755) return std::nullopt;
    return std::string(untranslated("у копии не те владелец или права"));
} catch (const std::system_error& error) {
    return error.code().message();
}

Notes secure(const std::string& path, uid_t owner, gid_t group, std::optional<mode_t> mode, bool keepACL) {
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0) return {};
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        return {fmt::format(untranslated("{}: не обычный файл и не каталог, оставлен как есть"), path)};
    }
    Notes notes;
    if (status.st_uid != owner || status.st_gid != group) notes.push_back(changeOwner(path, status, owner, group));
    mode_t current = status.st_mode & 07777;
    if (mode_t wanted = mode.value_or(current & 0755); wanted != current) {
        notes.push_back(changeMode(path, current, wanted));
    }
    if (keepACL) return notes;
    bool hadDefault = removeACL(path, defaultACL);
    if (removeACL(path, accessACL) || hadDefault) notes.push_back(fmt::format(untranslated("{}: ACL убрана"), path));
    return notes;
}

void createLogDirectory(const std::string& directory) {
    if (::access(directory.c_str(), F_OK) == 0) return;
    LocalFileStore().ensureDirectory(std::filesystem::path(directory).parent_path().string(), 0755);
    // Closed to all but root until it has its group.
    if (::mkdir(directory.c_str(), 0700) != 0) throw FileStoreError(directory, "mkdir", errno);
    if (::chown(directory.c_str(), 0, ClientUser::adminGroup().value_or(0)) != 0 ||
        ::chmod(directory.c_str(), 0750) != 0) {
        throw FileStoreError(directory, "chown", errno);
    }
}

Notes secureLogs(const std::string& directory, std::optional<uid_t> installer) {
    bool needsEntry = installer && *installer != 0 && !ClientUser::isAdmin(*installer);
    auto reader = needsEntry ? ClientUser::name(*installer) : std::nullopt;
    Notes notes = secure(directory, 0, ClientUser::adminGroup().value_or(0), 0750, reader.has_value());
    if (reader && !grantReading(directory, *installer)) {
        notes.push_back(fmt::format(untranslated("не удалось открыть {} на чтение пользователю {}: {}"), directory,
                                    *reader, errorText(errno)));
    }
    return notes;
}

Notes distrustSupportFiles(const EnginePaths& paths, bool directoryWasOpen) {
    Notes notes;
    for (const std::string& name : LocalFileStore().list(paths.supportDirectory)) {
        std::string path = paths.supportDirectory + "/" + name;
        struct stat status{};
        if (name.ends_with(distrustedSuffix) || ::lstat(path.c_str(), &status) != 0) continue;
        // A directory is no safer than a file: root would later read, or clean up, what it holds.
        bool isExpected = S_ISREG(status.st_mode) || S_ISDIR(status.st_mode);
        if (directoryWasOpen || !isExpected || isOpenToOthers(status)) {
            std::string aside = path + std::string(distrustedSuffix);
            notes.push_back(
                ::rename(path.c_str(), aside.c_str()) == 0
                    ? fmt::format(untranslated("{}: его мог записать не root, не читается и переименован в {}"), path,
                                  aside)
                    : fmt::format(untranslated("{}: его мог записать не root, не удалось убрать: {}"), path,
                                  errorText(errno)));
        } else if (path == paths.secretsFile() && (status.st_mode & 07777) != 0600) {
            notes.push_back(changeMode(path, status.st_mode & 07777, 0600));
        }
    }
    return notes;
}

Notes repair(const EnginePaths& paths, const std::function<std::optional<uid_t>()>& readInstaller,
             std::optional<uid_t>& installer) {
    struct stat support{};
    bool wasOpen = ::lstat(paths.supportDirectory.c_str(), &support) == 0 && isOpenToOthers(support);
    Notes notes = secure(paths.supportDirectory, 0, 0, std::nullopt);
    append(notes, distrustSupportFiles(paths, wasOpen));
    installer = readInstaller();
    append(notes, secure(paths.binDirectory, 0, 0, std::nullopt));
    for (const std::string& name : LocalFileStore().list(paths.binDirectory)) {
        std::string path = paths.binDirectory + "/" + name;
        if (isInstalledLink(path, name)) continue;
        if (!ProgramSwap::isLeftover(name)) {
            append(notes, secure(path, 0, 0, 0755));
        } else if (::unlink(path.c_str()) == 0) {
            notes.push_back(fmt::format(untranslated("удалён остаток обновления {}"), path));
        }
    }
    append(notes, secureLogs(paths.logDirectory, installer));
    return notes;
}

} // namespace nimbrel::HelperFiles

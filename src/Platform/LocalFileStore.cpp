#include "Platform/LocalFileStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "Base/Crypto.h"
#include "Base/FileDescriptor.h"
#include "Base/Text.h"
#include "Platform/DescriptorIO.h"

namespace nimbrel {
namespace {

/// The longest name that a file system takes.
constexpr std::size_t longestName = 255;
/// Room for the dots, the largest process id and ".tmp" around the name.
constexpr std::size_t temporaryExtra = 1 + 1 + 10 + 4;
/// A long name keeps its start and, for telling such names apart, this many hex digits of its digest.
constexpr std::size_t digestLength = 16;

/// ".NAME", or for a name too long to take a temporary ending, its start, "~" and a digest of all of it.
std::string temporaryStem(const std::string& name) {
    if (name.size() + temporaryExtra <= longestName) return "." + name;
    std::size_t kept = longestName - temporaryExtra - 1 - digestLength;
    // Never split a character: some file systems take only UTF-8 names.
    while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) --kept;
    return "." + name.substr(0, kept) + "~" + Crypto::sha256Hex(name).substr(0, digestLength);
}

/// A write goes through ".NAME.PID.tmp", which fits however long NAME is.
std::string temporaryName(const std::string& name) {
    return temporaryStem(name) + "." + std::to_string(::getpid()) + ".tmp";
}

/// The process whose temporary file this is.
std::optional<std::int64_t> writerOf(std::string_view name) {
    const auto pieces = Text::split(name, '.');
    if (pieces.size() < 4 || !pieces.front().empty() || pieces.back() != "tmp") return std::nullopt;
    return Text::parseInteger(pieces[pieces.size() - 2]);
}

/// A full disk may show only at the flush or the close.
bool fillAndClose(FileDescriptor& file, std::string_view contents, mode_t mode) {
    return DescriptorIO::writeAll(file.get(), contents) && ::fchmod(file.get(), mode) == 0 &&
           ::fsync(file.get()) == 0 && ::close(file.release()) == 0;
}

/// Makes a rename last. The new file is in place by now, so a failure here is not the write's.
void flushDirectory(const std::string& path) {
    const FileDescriptor directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory) ::fsync(directory.get());
}

bool isDirectory(const std::string& path) {
    struct stat status{};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

std::optional<std::string> LocalFileStore::read(const std::string& path) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    auto contents = DescriptorIO::readAll(file.get());
    if (contents && !Text::isValidUTF8(*contents)) return std::nullopt;
    return contents;
}

void LocalFileStore::write(const std::string& path, std::string_view contents, int mode) {
    const std::string directory = path.substr(0, path.rfind('/') + 1);
    const std::string temporary = directory + temporaryName(path.substr(directory.size()));
    const auto abandon = [&](const char* operation) {
        const int code = errno;
        remove(temporary);
        return FileStoreError(path, operation, code);
    };

    remove(temporary);
    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (const int code = errno; !file) throw FileStoreError(temporary, "open", code);
    if (!fillAndClose(file, contents, static_cast<mode_t>(mode))) throw abandon("write");
    if (::rename(temporary.c_str(), path.c_str()) != 0) throw abandon("rename");
    flushDirectory(directory);
}

void LocalFileStore::remove(const std::string& path) {
    ::unlink(path.c_str());
}

std::vector<std::string> LocalFileStore::list(const std::string& directory) {
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(directory.c_str()), ::closedir);
    if (!stream) return {};
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    std::ranges::sort(names);
    return names;
}

bool LocalFileStore::exists(const std::string& path) {
    struct stat status{};
    // A link that leads nowhere is still somebody's.
    return ::lstat(path.c_str(), &status) == 0;
}

void LocalFileStore::ensureDirectory(const std::string& path, int mode) {
    if (isDirectory(path)) return;
    const std::size_t slash = path.rfind('/');
    if (slash != 0 && slash != path.npos) ensureDirectory(path.substr(0, slash), mode);
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        const int code = errno;
        if (!isDirectory(path)) throw FileStoreError(path, "mkdir", code);
    }
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

void removeUnfinishedWrites(FileStoring& files, const std::string& directory,
                            const std::optional<std::string>& onlyOf) {
    for (const std::string& name : files.list(directory)) {
        if (onlyOf && !name.starts_with(temporaryStem(*onlyOf) + ".")) continue;
        if (const auto writer = writerOf(name); writer && *writer != ::getpid()) files.remove(directory + "/" + name);
    }
}

} // namespace nimbrel

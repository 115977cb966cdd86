#include "Helper/FileAccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "Base/FileDescriptor.h"
#include "Base/Text.h"
#include "Platform/DescriptorIO.h"

namespace nimbrel {

int checked(int result) {
    if (result < 0) throw std::system_error(errno, std::generic_category());
    return result;
}

void forEachChunk(int descriptor, const std::function<void(std::string_view)>& take) {
    for (std::string chunk; checked(static_cast<int>(DescriptorIO::readSome(descriptor, chunk))) > 0; chunk.clear()) {
        take(chunk);
    }
}

void writeChunk(int descriptor, std::string_view bytes) {
    if (!DescriptorIO::writeAll(descriptor, bytes)) throw std::system_error(errno, std::generic_category());
}

std::optional<std::string> RootFile::read(const std::string& path) try {
    // What is judged is the open file, so nothing can be swapped in between the check and the read.
    FileDescriptor file(checked(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)));
    struct stat status{};
    checked(::fstat(file.get(), &status));
    if (status.st_uid != 0 || !S_ISREG(status.st_mode) || (status.st_mode & 022) != 0) return std::nullopt;

    auto text = DescriptorIO::readAll(file.get());
    return text && Text::isValidUTF8(*text) ? text : std::nullopt;
} catch (const std::system_error&) {
    return std::nullopt;
}

namespace RootTree {
namespace {

bool isSame(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool removeEntry(int parent, const char* name);

/// Empties the directory that `directory` has open.
bool removeEntries(int directory) {
    // The stream takes a descriptor of its own, for it closes what it is given.
    DIR* stream = ::fdopendir(::fcntl(directory, F_DUPFD_CLOEXEC, 0));
    if (!stream) return false;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(stream);
    bool all = true;
    for (const std::string& name : names) all = removeEntry(directory, name.c_str()) && all;
    return all;
}

bool removeEntry(int parent, const char* name) {
    struct stat status{};
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (status.st_uid != 0) return false;
    if (!S_ISDIR(status.st_mode)) return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    FileDescriptor directory(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened{};
    // What was checked could have been swapped for another directory in between.
    if (!directory || ::fstat(directory.get(), &opened) != 0 || !isSame(opened, status) || opened.st_uid != 0) {
        return false;
    }
    bool emptied = removeEntries(directory.get());
    return emptied && (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

} // namespace

bool remove(const std::string& path) {
    std::filesystem::path whole(path);
    FileDescriptor parent(::open(whole.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return errno == ENOENT;
    return removeEntry(parent.get(), whole.filename().c_str());
}

} // namespace RootTree
} // namespace nimbrel

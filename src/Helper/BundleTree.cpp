#include "Helper/BundleTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "Base/FileDescriptor.h"
#include "Helper/FileAccess.h"
#include "Localization/L10n.h"

namespace nimbrel::BundleTree {
namespace {

constexpr int maxDepth = 64;
/// A bundle is the application and four programs: some 10 MB in a release build and 150 MB in a sanitizer build.
/// Root copies it for a client onto the disk of the support directory, so no more than that and some room to grow.
constexpr std::size_t maxBytes = std::size_t{256} << 20;
/// What an entry takes on a disk at the least.
constexpr std::size_t entryBytes = 4096;

constexpr int readFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

class Walk {
public:
    Walk(const Visitor& target, const std::optional<FileIdentity>& identity) : visitor(target), reader(identity) {}

    void visit(int parent, const std::string& name, const std::string& path, int depth) {
        spend(entryBytes);
        if (depth > maxDepth) throw std::system_error(ENAMETOOLONG, std::generic_category());
        struct stat status{};
        FileDescriptor entry = open(parent, name, path, status);
        if (S_ISDIR(status.st_mode)) return visitDirectory(std::move(entry), path, depth);
        if (depth == 0) throw std::system_error(ENOTDIR, std::generic_category());
        Reader write = visitor.file(path);
        forEachChunk(entry.get(), [&](std::string_view chunk) {
            spend(chunk.size());
            write(chunk);
        });
    }

private:
    FileDescriptor open(int parent, const std::string& name, const std::string& path, struct stat& status) const {
        ActingAs acting(reader);
        // Looked at first, because merely opening a device can act on it; and again, for it may have been swapped.
        checked(::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW));
        requireRegular(status, path);
        FileDescriptor entry(checked(::openat(parent, name.c_str(), readFlags)));
        checked(::fstat(entry.get(), &status));
        requireRegular(status, path);
        return entry;
    }

    static void requireRegular(const struct stat& status, const std::string& path) {
        if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) throw IrregularEntry(path);
    }

    void visitDirectory(FileDescriptor directory, const std::string& path, int depth) {
        std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(directory.get()), ::closedir);
        if (!listing) throw std::system_error(errno, std::generic_category());
        int descriptor = directory.release();
        if (visitor.directory) visitor.directory(path);
        while (const dirent* child = ::readdir(listing.get())) {
            std::string name = child->d_name;
            if (name != "." && name != "..")
                visit(descriptor, name, path.empty() ? name : path + "/" + name, depth + 1);
        }
    }

    void spend(std::size_t bytes) {
        spent += bytes;
        if (spent > maxBytes) throw std::system_error(EFBIG, std::generic_category());
    }

    const Visitor& visitor;
    const std::optional<FileIdentity>& reader;
    std::size_t spent = 0;
};

} // namespace

IrregularEntry::IrregularEntry(std::string relativePath)
    : std::runtime_error(std::string(untranslated("в пакете есть ссылка или особый файл"))),
      path(std::move(relativePath)) {}

void walk(const std::string& bundle, const Visitor& visitor, const std::optional<FileIdentity>& reader) {
    // With a slash at the end, the system would follow a link in the last component.
    Walk(visitor, reader).visit(AT_FDCWD, bundle.substr(0, bundle.find_last_not_of('/') + 1), "", 0);
}

void copy(const std::string& bundle, const std::string& destination, const std::optional<FileIdentity>& reader) {
    auto makeDirectory = [&](const std::string& path) { checked(::mkdir((destination + "/" + path).c_str(), 0700)); };
    FileDescriptor current;
    auto makeFile = [&](const std::string& path) -> Reader {
        int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
        current.reset(checked(::open((destination + "/" + path).c_str(), flags, 0600)));
        return [&current](std::string_view chunk) { writeChunk(current.get(), chunk); };
    };
    walk(bundle, {makeDirectory, makeFile}, reader);
}

} // namespace nimbrel::BundleTree

#include "Helper/FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>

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

} // namespace nimbrel

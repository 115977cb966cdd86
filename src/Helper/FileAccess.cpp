#include "Helper/FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>

#include "Base/FileDescriptor.h"
#include "Base/Text.h"

namespace nimbrel {

int checked(int result) {
    if (result < 0) throw std::system_error(errno, std::generic_category());
    return result;
}

void forEachChunk(int descriptor, const std::function<void(std::string_view)>& take) {
    std::array<char, 65536> chunk;
    while (int count = checked(static_cast<int>(TEMP_FAILURE_RETRY(::read(descriptor, chunk.data(), chunk.size()))))) {
        take({chunk.data(), static_cast<std::size_t>(count)});
    }
}

void writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        bytes.remove_prefix(
            checked(static_cast<int>(TEMP_FAILURE_RETRY(::write(descriptor, bytes.data(), bytes.size())))));
    }
}

std::optional<std::string> RootFile::read(const std::string& path) try {
    // What is judged is the open file, so nothing can be swapped in between the check and the read.
    FileDescriptor file(checked(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)));
    struct stat status{};
    checked(::fstat(file.get(), &status));
    if (status.st_uid != 0 || !S_ISREG(status.st_mode) || (status.st_mode & 022) != 0) return std::nullopt;

    std::string text;
    forEachChunk(file.get(), [&](std::string_view chunk) { text += chunk; });
    if (!Text::isValidUTF8(text)) return std::nullopt;
    return text;
} catch (const std::system_error&) {
    return std::nullopt;
}

} // namespace nimbrel

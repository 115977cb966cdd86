#include "Helper/ClientRequirement.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <array>
#include <climits>

#include "Base/FileDescriptor.h"
#include "Base/Text.h"
#include "Helper/FileAccess.h"
#include "Helper/SignedBundle.h"
#include "Platform/DescriptorIO.h"

namespace nimbrel {
namespace {

constexpr std::size_t publicKeyBytes = 32;

// `process` is an open directory of /proc: should the process end and its number be used again, these fail.

bool isTraced(int process) {
    FileDescriptor file(checked(::openat(process, "status", O_RDONLY | O_CLOEXEC)));
    return !Text::contains(DescriptorIO::readAll(file.get()).value_or(""), "\nTracerPid:\t0\n");
}

bool runsFromSignedBundle(int process, ByteView key) {
    // The very file that runs, whatever has been put under its name since.
    FileDescriptor executable(checked(::openat(process, "exe", O_RDONLY | O_CLOEXEC)));
    std::array<char, PATH_MAX> room;
    std::string path(room.data(), checked(static_cast<int>(::readlinkat(process, "exe", room.data(), room.size()))));

    constexpr std::string_view bundleEnd = ".app/";
    for (std::size_t at = path.find(bundleEnd); at != path.npos; at = path.find(bundleEnd, at + 1)) {
        std::size_t inside = at + bundleEnd.size();
        auto bundle = SignedBundle::verify(path.substr(0, inside), key);
        if (bundle) return bundle->vouchesFor(path.substr(inside), executable.get());
    }
    return false;
}

} // namespace

std::optional<ClientRequirement> ClientRequirement::hardened(std::string_view text) {
    auto words = Text::splitNonEmpty(text, Text::isWhitespace);
    if (words.size() == 1 && words[0] == "any-program") return ClientRequirement{};
    if (words.size() != 2 || words[0] != "signed-by") return std::nullopt;
    auto key = base64Decoded(words[1]);
    if (!key || key->size() != publicKeyBytes) return std::nullopt;
    return ClientRequirement{std::move(key)};
}

bool ClientRequirement::isSatisfiedBy(pid_t process) const try {
    if (!signingKey) return true;
    std::string path = fmt::format("/proc/{}", process);
    FileDescriptor directory(checked(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    return runsFromSignedBundle(directory.get(), *signingKey) && !isTraced(directory.get());
} catch (const std::system_error&) {
    return false;
}

} // namespace nimbrel

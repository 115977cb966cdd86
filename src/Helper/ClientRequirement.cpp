#include "Helper/ClientRequirement.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <array>
#include <climits>
#include <cstdlib>

#include "Base/FileDescriptor.h"
#include "Base/Text.h"
#include "Helper/ActingAs.h"
#include "Helper/FileAccess.h"
#include "Helper/SignedBundle.h"
#include "Platform/ChildProcessRights.h"
#include "Platform/DescriptorIO.h"

namespace nimbrel {
namespace {

constexpr std::size_t publicKeyBytes = 32;

// `process` is an open directory of /proc: should the process end and its number be used again, these fail.

std::string contentsOf(int process, const char* file) {
    FileDescriptor opened(checked(::openat(process, file, O_RDONLY | O_CLOEXEC)));
    return DescriptorIO::readAll(opened.get()).value_or("");
}

bool isTraced(const std::string& status) {
    return !Text::contains(status, "\nTracerPid:\t0\n");
}

/// Root in every one of its ids, holding a right that the helper does not: such a peer could make any signed program
/// say what it wants, and its program cannot be read without a right over every process.
bool overpowersTheHelper(const std::string& status) {
    if (!Text::contains(status, "\nUid:\t0\t0\t0\t0\n") || !Text::contains(status, "\nGid:\t0\t0\t0\t0\n"))
        return false;
    const std::size_t at = status.find("\nCapPrm:\t");
    if (at == std::string::npos) return false;
    const Capabilities permitted = std::strtoull(status.c_str() + at + 9, nullptr, 16);
    return (permitted & ~ProcessRights::permitted()) != 0;
}

/// The very file that runs, whatever has been put under its name since, and the path that it was started by.
struct RunningProgram {
    FileDescriptor executable;
    std::string path;
};

/// Read with the peer's own file rights, which the kernel checks as it would a debugger's of that user: the helper
/// needs no right over other users' processes.
RunningProgram programOf(int process, const std::optional<FileIdentity>& peer) {
    const ActingAs acting(peer);
    FileDescriptor executable(checked(::openat(process, "exe", O_RDONLY | O_CLOEXEC)));
    std::array<char, PATH_MAX> room;
    std::string path(room.data(), checked(static_cast<int>(::readlinkat(process, "exe", room.data(), room.size()))));
    return {std::move(executable), std::move(path)};
}

bool isFromSignedBundle(const RunningProgram& program, ByteView key) {
    constexpr std::string_view bundleEnd = ".app/";
    const std::string& path = program.path;
    for (std::size_t at = path.find(bundleEnd); at != path.npos; at = path.find(bundleEnd, at + 1)) {
        std::size_t inside = at + bundleEnd.size();
        auto bundle = SignedBundle::verify(path.substr(0, inside), key);
        if (bundle) return bundle->vouchesFor(path.substr(inside), program.executable.get());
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

bool ClientRequirement::isSatisfiedBy(pid_t process, const FileIdentity& peer) const try {
    if (!signingKey) return true;
    std::string path = fmt::format("/proc/{}", process);
    FileDescriptor directory(checked(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    // Readable by everyone, even while the process is not the helper's to read.
    std::string status = contentsOf(directory.get(), "status");
    if (peer.user == 0 && overpowersTheHelper(status)) return true;
    auto program = programOf(directory.get(), peer.user == 0 ? std::nullopt : std::optional(peer));
    // Read again: a debugger may have come meanwhile.
    return isFromSignedBundle(program, *signingKey) && !isTraced(status) &&
           !isTraced(contentsOf(directory.get(), "status"));
} catch (const std::system_error&) {
    return false;
}

} // namespace nimbrel

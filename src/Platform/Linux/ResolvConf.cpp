#include "Platform/Linux/ResolvConf.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>

#include "Base/Bytes.h"
#include "Base/Collections.h"
#include "Base/FileDescriptor.h"
#include "Base/Text.h"
#include "Platform/DescriptorIO.h"
#include "Platform/Linux/UndoFile.h"
#include "Platform/LocalFileStore.h"

namespace nimbrel {
namespace {

constexpr std::string_view marker =
    "# Written by nimbrel-helper while its exit is on; the original comes back afterwards.\n";
constexpr std::string_view resolvedMarker =
    "# Written by nimbrel-helper so that names go to systemd-resolved while it is on; the original comes back "
    "afterwards.\n";
constexpr std::string_view resolvedStub = "127.0.0.53";

/// With neither field, there was no file.
struct Original {
    std::optional<std::string> linkTarget;
    /// Base64: the file need not be UTF-8.
    std::optional<std::string> contents;
};
BOOST_DESCRIBE_STRUCT(Original, (), (linkTarget, contents))

[[noreturn]] void fail() {
    throw std::system_error(errno, std::generic_category(), ResolvConf::path);
}

std::optional<std::string> contentsOf(const std::string& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return file ? DescriptorIO::readAll(file.get()) : std::nullopt;
}

Original readOriginal() {
    std::array<char, PATH_MAX> target;
    if (ssize_t size = ::readlink(ResolvConf::path, target.data(), target.size()); size > 0) {
        return {.linkTarget = std::string(target.data(), size)};
    }
    if (errno == ENOENT) return {};
    auto contents = contentsOf(ResolvConf::path);
    if (!contents) fail();
    return {.contents = base64Encoded(asBytes(*contents))};
}

std::string textOf(const Original& original) {
    if (const auto& target = original.linkTarget) {
        return contentsOf(target->starts_with('/') ? *target : "/etc/" + *target).value_or("");
    }
    return std::string(asText(base64Decoded(original.contents.value_or("")).value_or(Bytes())));
}

/// An empty file counts too: that is what a crash in the middle of `overwrite` leaves.
bool isOurs(const Original& found) {
    if (!found.contents) return false;
    std::string text = textOf(found);
    return text.empty() || text.starts_with(marker) || text.starts_with(resolvedMarker);
}

void overwrite(std::string_view text) {
    FileDescriptor file(::open(ResolvConf::path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
    if (!file || !DescriptorIO::writeAll(file.get(), text) || ::fsync(file.get()) != 0) fail();
}

void relink(const std::string& target) {
    std::string staged = std::string(ResolvConf::path) + ".nimbrel";
    ::unlink(staged.c_str());
    if (::symlink(target.c_str(), staged.c_str()) != 0 || ::rename(staged.c_str(), ResolvConf::path) != 0) fail();
}

std::vector<std::string> serversIn(std::string_view text) {
    return compactMapped(Text::splitNonEmpty(text, '\n'), [](const std::string& line) {
        auto words = Text::splitNonEmpty(line, Text::isWhitespace);
        return words.size() > 1 && words[0] == "nameserver" ? std::optional(words[1]) : std::nullopt;
    });
}

bool namesOnly(const std::vector<std::string>& servers, std::string_view server) {
    return !servers.empty() && std::ranges::all_of(servers, [&](const auto& each) { return each == server; });
}

std::string rewritten(std::string_view original, const std::vector<std::string>& servers,
                      std::string_view heading = marker) {
    std::string text(heading);
    for (const std::string& server : servers) text += "nameserver " + server + "\n";
    for (const std::string& line : Text::splitNonEmpty(original, '\n')) {
        // resolved's stub says "search ." for the C library. A resolved that starts while this file stands would
        // take it for a search domain of its own, "~.", and keep it after its stub is back.
        if (Text::splitNonEmpty(line, Text::isWhitespace) == std::vector<std::string>{"search", "."}) continue;
        if (line.starts_with("search") || line.starts_with("domain") || line.starts_with("options"))
            text += line + "\n";
    }
    return text;
}

} // namespace

bool ResolvConf::namesOnlyTheStub() const {
    return namesOnly(serversIn(contentsOf(path).value_or("")), resolvedStub);
}

std::vector<std::string> ResolvConf::serversOfOthers() const {
    std::lock_guard guard(lock);
    std::string text = contentsOf(path).value_or("");
    if (text.starts_with(marker)) text = textOf(UndoFile<Original>{*files, backupPath}.load().value_or(Original()));
    return serversIn(text);
}

bool ResolvConf::othersNameOnlyTheStub() const {
    return namesOnly(serversOfOthers(), resolvedStub);
}

std::optional<std::vector<std::string>> ResolvConf::serversOfReplacement() const {
    std::string text = contentsOf(path).value_or("");
    if (!text.starts_with(marker)) return std::nullopt;
    return serversIn(text);
}

bool ResolvConf::replace(const std::vector<IPv4Address>& servers) {
    std::lock_guard guard(lock);
    UndoFile<Original> backup{*files, backupPath};
    Original found = readOriginal();
    std::optional<Original> original = backup.load();
    if (!original || !isOurs(found)) {
        backup.save(found);
        original = found;
    }

    return write(rewritten(textOf(*original), mapped(servers, &IPv4Address::description)));
}

bool ResolvConf::write(const std::string& text) {
    Original found = readOriginal();
    if (!found.contents) {
        // The target of a link belongs to whoever keeps it up to date, and is left alone.
        edit({ResolvConfEdit::Kind::replace, text});
    } else if (textOf(found) != text) {
        edit({ResolvConfEdit::Kind::overwrite, text});
    } else {
        return false;
    }
    return true;
}

bool ResolvConf::holdForResolved(Holder holder) {
    std::lock_guard guard(lock);
    holders.insert(holder);
    UndoFile<Original> backup{*files, backupPath};
    Original found = readOriginal();
    std::optional<Original> original = backup.load();
    if (!isOurs(found)) {
        if (namesOnly(serversIn(textOf(found)), resolvedStub)) {
            // Somebody has put it right again, and that is what stays afterwards.
            if (original) files->remove(backupPath);
            return false;
        }
        backup.save(found);
        original = found;
    } else if (!original) {
        backup.save(found);
        original = found;
    }
    return write(rewritten(textOf(*original), {std::string(resolvedStub)}, resolvedMarker));
}

void ResolvConf::release(Holder holder) {
    // Under one lock with the restoring: a holder that came in between would find its hold undone.
    std::lock_guard guard(lock);
    if (holders.erase(holder) == 0 || !holders.empty()) return;
    restoreHoldingTheLock();
}

bool ResolvConf::isHeld() const {
    std::lock_guard guard(lock);
    return !holders.empty();
}

void ResolvConf::forgetTheRelayThrough(ResolvedForgetting way) {
    std::lock_guard guard(lock);
    forgetting = std::move(way);
}

void ResolvConf::forgetTheRelayHoldingTheLock() {
    if (!forgetting.asksTheRelay || !readOriginal().linkTarget) return;
    try {
        if (!forgetting.asksTheRelay()) return;
    } catch (const std::runtime_error&) {
        return;
    }
    Original found = readOriginal();
    UndoFile<Original>{*files, backupPath}.save(found);
    // resolved skips its own stub among the servers that a file names: this one names none for it.
    edit({ResolvConfEdit::Kind::replace, rewritten(textOf(found), {std::string(resolvedStub)}, resolvedMarker)});
    try {
        forgetting.makeItRead();
    } catch (const std::runtime_error&) {
        // It reads the file at its next lookup then, which the link does not wait for.
    }
    restoreFile();
}

void ResolvConf::restore() {
    std::lock_guard guard(lock);
    restoreHoldingTheLock();
}

void ResolvConf::restoreHoldingTheLock() {
    holders.clear();
    restoreFile();
    forgetTheRelayHoldingTheLock();
}

void ResolvConf::restoreFile() {
    // Before anything changes: a record that cannot be read keeps the file as it is, and itself.
    if (auto original = UndoFile<Original>{*files, backupPath}.loadWhole(); original && isOurs(readOriginal())) {
        if (original->linkTarget) {
            edit({ResolvConfEdit::Kind::link, *original->linkTarget});
        } else if (original->contents) {
            edit({ResolvConfEdit::Kind::overwrite, textOf(*original)});
        } else {
            edit({ResolvConfEdit::Kind::remove, {}});
        }
    }
    edit({ResolvConfEdit::Kind::tidy, {}});
    files->remove(backupPath);
}

void applyResolvConfEdit(const ResolvConfEdit& edit) {
    LocalFileStore files;
    switch (edit.kind) {
        case ResolvConfEdit::Kind::replace: files.write(ResolvConf::path, edit.text, 0644); break;
        case ResolvConfEdit::Kind::overwrite: overwrite(edit.text); break;
        case ResolvConfEdit::Kind::link: relink(edit.text); break;
        case ResolvConfEdit::Kind::remove:
            if (::unlink(ResolvConf::path) != 0) fail();
            break;
        case ResolvConfEdit::Kind::tidy: removeUnfinishedWrites(files, "/etc", "resolv.conf"); break;
    }
}

} // namespace nimbrel

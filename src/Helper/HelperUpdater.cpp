/*
 * Installs the helper's programs from a bundle that a client names. The path and the signing key
 * are checked first, then the bundle is copied into a staging directory, and its signature, build
 * number and programs are read from that copy alone. A ProgramSwap then puts the programs in
 * place, and the new build number is written before the swap is committed. Each step hands back an
 * optional text, empty on success, and the first text ends the update.
 */
#include "Helper/HelperUpdater.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "Base/FileDescriptor.h"
#include "Helper/BundleTree.h"
#include "Helper/ClientRequirement.h"
#include "Helper/FileAccess.h"
#include "Helper/ProgramSwap.h"
#include "Helper/SignedBundle.h"
#include "IPC/HelperConstants.h"
#include "IPC/HelperSelfUpdate.h"
#include "Localization/L10n.h"
#include "Platform/LocalFileStore.h"

namespace nimbrel {
namespace {

using Refusal = std::optional<std::string>;

std::string programPath(const char* name) {
    return std::string("Contents/Resources/bin/") + name;
}

std::string missingProgram(const char* name) {
    return fmt::format(untranslated("В новом пакете нет файла {}"), name);
}

// A missing signature has words of its own; any other fault, a requirement without a key among
// them, is told apart by its number.
std::string explain(SignedBundle::Fault fault) {
    if (fault == SignedBundle::Fault::notSigned) return std::string(untranslated("Новый пакет не подписан"));
    return fmt::format(untranslated("Подпись нового пакета не подходит помощнику (код {}): нужна установка с паролем"),
                       static_cast<int>(fault));
}

tl::expected<Bytes, std::string> signingKey(const std::string& requirementText) {
    auto requirement = ClientRequirement::hardened(requirementText);
    if (!requirement) return tl::unexpected(std::string(untranslated("Не удалось прочитать требование к подписи")));
    if (!requirement->signingKey) return tl::unexpected(explain(SignedBundle::Fault::noKey));
    return *requirement->signingKey;
}

/// A client would otherwise learn whether a path that it may not see exists.
bool isHidden(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::permission_denied ||
           error == std::errc::operation_not_permitted;
}

Refusal copyBundle(const std::string& application, const std::string& staged,
                   const std::optional<FileIdentity>& client) {
    auto notCopied = [&](const std::exception& error) {
        return fmt::format(untranslated("Не удалось скопировать {}: {}"), application, error.what());
    };
    try {
        BundleTree::copy(application, staged, client);
        return std::nullopt;
    } catch (const BundleTree::IrregularEntry& entry) {
        // Entry paths count from the bundle's root, as programPath gives them, so an irregular
        // entry in a program's place is reported as that program missing.
        for (const char* name : HelperConstants::installedBinaries) {
            if (entry.path == programPath(name)) return missingProgram(name);
        }
        return notCopied(entry);
    } catch (const std::system_error& error) {
        if (isHidden(error.code())) {
            return fmt::format(untranslated("Не удалось скопировать {}: его нет или вам его не прочитать"),
                               application);
        }
        return notCopied(error);
    }
}

/// The string under CFBundleVersion in the outermost dictionary of an XML property list.
std::optional<std::string> bundleVersion(std::string_view plist) {
    // Each piece is a tag and the text behind it. For version 42 they run key>CFBundleVersion,
    // /key>, string>42, /string>, so the value stands two pieces after the key, and cutting off
    // string> leaves 42.
    std::vector<std::string> tags = Text::split(plist, '<');
    int depth = 0;
    for (std::size_t at = 0; at + 2 < tags.size(); ++at) {
        depth += tags[at].starts_with("dict>") - tags[at].starts_with("/dict>");
        // A nested dictionary raises the depth to 2, so a key of the same name inside it is passed
        // over.
        if (depth != 1 || tags[at] != "key>CFBundleVersion") continue;
        constexpr std::string_view opening = "string>";
        if (tags[at + 2].starts_with(opening)) return tags[at + 2].substr(opening.size());
    }
    return std::nullopt;
}

Refusal replacePrograms(const EnginePaths& paths, const std::string& bundle, std::int64_t build) {
    ProgramSwap swap(paths.binDirectory);
    for (const char* name : HelperConstants::installedBinaries) {
        std::string source = bundle + "/" + programPath(name);
        struct stat status{};
        // lstat does not follow a symbolic link, so a link in a program's place is refused like a
        // missing file.
        if (::lstat(source.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return missingProgram(name);
        if (auto refusal = swap.stage(name, source)) return refusal;
    }
    if (auto refusal = swap.swapAll()) return refusal;
    // New programs under the old number would let the next update go back to an older build.
    try {
        // A failed write returns before the commit, and the swap's destructor then puts the
        // previous programs back.
        LocalFileStore().write(paths.installedBuildFile(), fmt::format("{}\n", build), 0644);
    } catch (const FileStoreError& error) {
        return fmt::format(untranslated("Не удалось заменить {}: {}"), error.path, errorText(error.code));
    }
    swap.commit();
    return std::nullopt;
}

} // namespace

Refusal HelperUpdater::install(const std::string& applicationPath, const std::optional<FileIdentity>& client) const {
    if (auto refusal = HelperSelfUpdate::refusal(applicationPath)) return refusal;
    // Root copies nothing for a caller when no bundle could pass anyway.
    if (auto key = signingKey(requirement); !key) return key.error();

    std::string staging = paths.updateStagingDirectory();
    // Whatever another user may have planted there stays, and then the directory cannot be made.
    auto removeStaging = [&] { RootTree::remove(staging); };
    removeStaging();
    // mkdir fails on a name that exists, even a symbolic link, so success means a fresh directory.
    // Mode 0700 keeps other users from changing the copy between its validation and its
    // installation.
    if (::mkdir(staging.c_str(), 0700) != 0) {
        return fmt::format(untranslated("Не удалось создать {}: {}"), staging, errorText(errno));
    }
    // Set up only once the directory is made; from here every return removes the copy.
    ScopeExit leaveNothing(removeStaging);

    std::string bundle = staging + "/Nimbrel.app";
    if (auto refusal = copyBundle(applicationPath, bundle, client)) return refusal;
    if (auto refusal = validate(bundle)) return refusal;

    std::string plist = LocalFileStore().read(bundle + "/Contents/Info.plist").value_or("");
    auto newBuild = HelperSelfUpdate::build(bundleVersion(plist));
    auto installed = installedBuild(paths);
    if (!installed) {
        return std::string(untranslated("Не известна сборка установленного помощника: нужна установка с паролем"));
    }
    // The dereference below counts on this refusal covering a bundle whose build number was not
    // found.
    if (auto refusal = HelperSelfUpdate::refusal(newBuild, installed)) return refusal;
    return replacePrograms(paths, bundle, *newBuild);
}

Refusal HelperUpdater::validate(const std::string& stagedBundle) const {
    auto key = signingKey(requirement);
    if (!key) return key.error();
    auto bundle = SignedBundle::verify(stagedBundle, *key);
    return bundle ? Refusal() : explain(bundle.error());
}

// The file is the one that replacePrograms writes; without a number from it, install refuses.
std::optional<std::int64_t> HelperUpdater::installedBuild(const EnginePaths& paths) {
    return HelperSelfUpdate::build(RootFile::read(paths.installedBuildFile()));
}

} // namespace nimbrel

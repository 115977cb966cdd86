#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "Base/Describe.h"
#include "Net/IPv4Address.h"
#include "Platform/FileStoring.h"

namespace nimbrel {

/// A change of /etc/resolv.conf. Only the path is fixed; whoever makes the change needs /etc writable.
struct ResolvConfEdit {
    enum class Kind {
        /// A new file in its place, by a rename: where there is none, or a link.
        replace,
        /// In place: a bind mount cannot be renamed over, and a file keeps its owner, mode and labels.
        overwrite,
        /// A link to `text`, by a rename.
        link,
        remove,
        /// Removes what writes that were cut short have left beside it.
        tidy,
    };
    Kind kind;
    /// The contents, or the target of the link.
    std::string text;

    bool operator==(const ResolvConfEdit&) const = default;
};
BOOST_DESCRIBE_ENUM(ResolvConfEdit::Kind, replace, overwrite, link, remove, tidy)

/// Makes the change in this process. Throws `std::system_error` or `FileStoreError`.
void applyResolvConfEdit(const ResolvConfEdit& edit);
/// Makes a change, here or in a process that may write /etc. Throws `std::runtime_error`.
using ResolvConfWriter = std::function<void(const ResolvConfEdit&)>;

/// /etc/resolv.conf, which may be a file, a link or a bind mount. May be used from any thread.
class ResolvConf {
public:
    static constexpr const char* path = "/etc/resolv.conf";

    /// The backup has to outlive a boot, as the file does. Reads are made here, and only the changes go to `writer`.
    ResolvConf(std::shared_ptr<FileStoring> store, std::string backupFile,
               ResolvConfWriter writer = applyResolvConfEdit)
        : files(std::move(store)), backupPath(std::move(backupFile)), edit(std::move(writer)) {}

    /// Whether programs ask systemd-resolved and nobody else.
    bool namesOnlyTheStub() const;
    /// The servers that it would name without `replace`.
    std::vector<std::string> serversOfOthers() const;
    /// Whether programs would ask systemd-resolved and nobody else without `replace`.
    bool othersNameOnlyTheStub() const;

    /// Makes it name these servers; false when it did already. What somebody else has written since the last call
    /// becomes the thing to put back. Throws.
    bool replace(const std::vector<IPv4Address>& servers);
    /// The servers that it names as `replace` left it; nothing while it is anything else.
    std::optional<std::vector<std::string>> serversOfReplacement() const;
    /// Whether there is something to put back, even from an earlier run.
    bool isReplaced() const { return files->exists(backupPath); }
    /// Puts back exactly what was there, unless somebody else has written the file since, whoever holds it. Throws.
    void restore();

    /// Those that need programs to ask systemd-resolved for as long as they are on.
    enum class Holder { exit, sessions };
    /// Makes it name only resolved's stub while `holder` needs it, as `replace` does: another program that makes it
    /// name a server directly would take every name past resolved. False when there was nothing to write. Throws.
    bool holdForResolved(Holder holder);
    /// The last holder to let go puts back what there was. Throws.
    void release(Holder holder);
    /// Whether some holder of this run still needs it.
    bool isHeld() const;

    /// How a resolved that started while the file named the relay is made to forget it: it took the relay for a
    /// server of its own, and keeps it once the file is its link again, whoever made it so, for it reads a foreign
    /// file only when it has changed and never through a link to its own. So whenever the last holder lets go and the
    /// file is a link, while `asksTheRelay`: a file that names only resolved's stub stands in the link's place
    /// (recorded as `replace` records what it replaces) while `makeItRead` has resolved read it, and then the link
    /// as it was. Set once, before the file is changed.
    struct ResolvedForgetting {
        std::function<bool()> asksTheRelay;
        std::function<void()> makeItRead;
    };
    void forgetTheRelayThrough(ResolvedForgetting way);

private:
    bool write(const std::string& text);
    void restoreHoldingTheLock();
    void restoreFile();
    void forgetTheRelayHoldingTheLock();

    std::shared_ptr<FileStoring> files;
    std::string backupPath;
    ResolvConfWriter edit;
    mutable std::mutex lock;
    std::set<Holder> holders;
    ResolvedForgetting forgetting;
};

} // namespace nimbrel

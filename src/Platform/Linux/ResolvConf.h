#pragma once

#include <memory>
#include <mutex>

#include "Net/IPv4Address.h"
#include "Platform/FileStoring.h"

namespace nimbrel {

/// /etc/resolv.conf, which may be a file, a link or a bind mount. May be used from any thread.
class ResolvConf {
public:
    static constexpr const char* path = "/etc/resolv.conf";

    /// The backup has to outlive a boot, as the file does.
    ResolvConf(std::shared_ptr<FileStoring> store, std::string backupFile)
        : files(std::move(store)), backupPath(std::move(backupFile)) {}

    /// Whether programs ask systemd-resolved and nobody else.
    bool namesOnlyTheStub() const;
    /// The servers that it would name without `replace`.
    std::vector<std::string> serversOfOthers() const;

    /// Makes it name these servers; false when it did already. What somebody else has written since the last call
    /// becomes the thing to put back. Throws.
    bool replace(const std::vector<IPv4Address>& servers);
    /// Whether there is something to put back, even from an earlier run.
    bool isReplaced() const { return files->exists(backupPath); }
    /// Puts back exactly what was there, unless somebody else has written the file since. Throws.
    void restore();

private:
    std::shared_ptr<FileStoring> files;
    std::string backupPath;
    mutable std::mutex lock;
};

} // namespace nimbrel

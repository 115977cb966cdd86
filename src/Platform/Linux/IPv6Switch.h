#pragma once

#include <memory>

#include "Platform/FileStoring.h"

namespace nimbrel {

/// Switches IPv6 off and on for an interface. The kernel drops static addresses and routes with it, so they are
/// written down first. Failures throw `std::runtime_error`.
class IPv6Switch {
public:
    /// The directory must not outlive a boot: addresses do not.
    IPv6Switch(std::shared_ptr<FileStoring> store, std::string undoDirectory)
        : files(std::move(store)), directory(std::move(undoDirectory)) {}

    bool isOn(const std::string& interface) const;
    void turnOff(const std::string& interface);
    void turnOn(const std::string& interface);

private:
    std::string undoPath(const std::string& interface) const { return directory + "/ipv6-" + interface + ".json"; }

    std::shared_ptr<FileStoring> files;
    std::string directory;
};

} // namespace nimbrel

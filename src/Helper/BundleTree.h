#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "Helper/ActingAs.h"

namespace nimbrel {

/// The directory tree of an application bundle. Root reads it while its owner may be changing it, so it is walked by
/// descriptors: no link is followed, nothing but regular files and directories is opened, and its size is bounded.
namespace BundleTree {

/// A link, a device, a pipe or a socket.
class IrregularEntry : public std::runtime_error {
public:
    explicit IrregularEntry(std::string relativePath);

    std::string path;
};

using Reader = std::function<void(std::string_view chunk)>;

/// Paths are relative to the bundle. A directory comes before what it holds.
struct Visitor {
    std::function<void(const std::string& path)> directory;
    /// Gives the reader of this file's content.
    std::function<Reader(const std::string& path)> file;
};

/// Each entry is looked at and opened with the rights of `reader`, and the visitor is called with the caller's own.
/// Throws IrregularEntry or std::system_error.
void walk(const std::string& bundle, const Visitor& visitor, const std::optional<FileIdentity>& reader = std::nullopt);
/// Into a new directory that only the caller can read. Throws as `walk` does.
void copy(const std::string& bundle, const std::string& destination,
          const std::optional<FileIdentity>& reader = std::nullopt);

} // namespace BundleTree
} // namespace nimbrel

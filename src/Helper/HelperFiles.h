#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/EnginePaths.h"

/// Owners, modes and ACLs of the helper's own files.
namespace nimbrel::HelperFiles {

/// What was changed or could not be, for the log.
using Notes = std::vector<std::string>;

/// Into a new file of root's with mode 0755, flushed to the disk. Gives the error; the caller then deletes the copy.
[[nodiscard]] std::optional<std::string> copyAsRoot(const std::string& source, const std::string& destination);

/// Without a mode, takes away the set-id bits and the write permission of group and others. Links are left alone.
Notes secure(const std::string& path, uid_t owner, gid_t group, std::optional<mode_t> mode, bool keepACL = false);
/// Makes the log directory, when there is none, with the owner, group and mode that `secureLogs` would give it: a
/// first start has nothing to repair. Throws FileStoreError.
void createLogDirectory(const std::string& directory);
/// Readable by the group, and through one ACL entry by an installing user who is not in it.
Notes secureLogs(const std::string& directory, std::optional<uid_t> installer);
/// Run at every start; also deletes what an interrupted update left in the bin directory. `readInstaller` is asked
/// once the support directory can be trusted, and its answer is given back.
Notes repair(const EnginePaths& paths, const std::function<std::optional<uid_t>()>& readInstaller,
             std::optional<uid_t>& installer);
/// Renames aside, so that nothing reads it again, each file and directory of the support directory that someone
/// other than root could have written or put there; all of them when the directory itself was open to others. The
/// secrets get their mode 0600 back.
Notes distrustSupportFiles(const EnginePaths& paths, bool directoryWasOpen);

} // namespace nimbrel::HelperFiles

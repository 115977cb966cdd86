#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

/// Throws std::system_error with errno when a system call has answered -1; else gives its answer.
int checked(int result);

/// Hands over the rest of an open file, piece by piece. Throws std::system_error.
void forEachChunk(int descriptor, const std::function<void(std::string_view)>& take);
/// Throws std::system_error.
void writeChunk(int descriptor, std::string_view bytes);

namespace RootFile {

/// The text of a regular file that only root can have written; nothing for a link or any other file.
std::optional<std::string> read(const std::string& path);

} // namespace RootFile

namespace RootTree {

/// Removes the file or directory at `path` without being led elsewhere by whoever could write in it: no link is
/// followed, a directory is entered only through the descriptor that was checked, and whatever another user owns
/// stays, with all that it holds. Gives whether nothing is left; a path that was not there counts as removed.
bool remove(const std::string& path);

} // namespace RootTree
} // namespace nimbrel

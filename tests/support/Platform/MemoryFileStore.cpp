/*
 * Stores files and directories as two maps from full path to content or mode, with every operation
 * under one lock. No tree exists: `list` derives a directory's children from the stored paths, and
 * a write needs no parent. Failures come from the sets and flags that a test fills in.
 */
#include "support/Platform/MemoryFileStore.h"

#include "Base/Collections.h"
#include "Base/Text.h"

namespace nimbrel::test {

std::optional<std::string> MemoryFileStore::read(const std::string& path) {
    const std::lock_guard guard(lock);
    const File* file = valueAt(files, path);
    // Contents that are not valid UTF-8 read like a missing file.
    if (!file || unreadable.contains(path) || !Text::isValidUTF8(file->contents)) return std::nullopt;
    return file->contents;
}

void MemoryFileStore::write(const std::string& path, std::string_view contents, int mode) {
    const std::lock_guard guard(lock);
    // A full store outranks an unwritable path, and a failed write keeps the old contents.
    if (isFull || unwritable.contains(path)) throw FileStoreError(path, "write", isFull ? ENOSPC : EACCES);
    files[path] = {std::string(contents), mode};
    writes.push_back(path);
}

void MemoryFileStore::remove(const std::string& path) {
    const std::lock_guard guard(lock);
    files.erase(path);
}

std::vector<std::string> MemoryFileStore::list(const std::string& directory) {
    const std::lock_guard guard(lock);
    // The slash keeps "/a/bc" out of a listing of "/a/b".
    const std::string prefix = directory + "/";
    std::set<std::string> names;
    const auto note = [&](const std::string& path) {
        // Only the first component counts, and the set merges repeats: "/a/b/c" and "/a/b/d" list
        // as one "b" under "/a".
        if (path.starts_with(prefix)) names.insert(Text::split(path.substr(prefix.size()), '/').front());
    };
    for (const auto& [path, file] : files) note(path);
    for (const auto& [path, mode] : directories) note(path);
    return {names.begin(), names.end()};
}

bool MemoryFileStore::exists(const std::string& path) {
    const std::lock_guard guard(lock);
    return files.contains(path) || directories.contains(path);
}

void MemoryFileStore::ensureDirectory(const std::string& path, int mode) {
    const std::lock_guard guard(lock);
    if (files.contains(path)) throw FileStoreError(path, "mkdir", EEXIST);
    // An existing directory keeps its first mode.
    directories.try_emplace(path, mode);
}

} // namespace nimbrel::test

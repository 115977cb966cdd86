#pragma once

#include "Base/JsonCoding.h"
#include "Platform/FileStoring.h"

namespace nimbrel {

/// What a later run needs to undo a change. It is written before the change and removed after the undoing.
/// For sources only, as the JSON coder is.
template <class Record>
struct UndoFile {
    FileStoring& files;
    std::string path;

    /// Nothing when it is missing or unreadable.
    std::optional<Record> load() const try {
        auto text = files.read(path);
        return text ? std::optional(decodeJson<Record>(*text, JsonStyle::helper)) : std::nullopt;
    } catch (const DecodingError&) {
        return std::nullopt;
    }

    /// Nothing when it is missing; one that is there but cannot be read throws `std::runtime_error`, for what it
    /// held is not to be guessed: the undoing fails, and the record stays for whoever can tell.
    std::optional<Record> loadWhole() const {
        auto text = files.read(path);
        if (!text) return std::nullopt;
        try {
            return decodeJson<Record>(*text, JsonStyle::helper);
        } catch (const DecodingError& error) {
            throw std::runtime_error(path + ": " + error.what());
        }
    }

    /// Throws `FileStoreError`.
    void save(const Record& record) const {
        files.ensureDirectory(path.substr(0, path.rfind('/')), 0700);
        files.write(path, encodeJson(record, JsonStyle::helper), 0600);
    }
};

} // namespace nimbrel

#pragma once

#include <stdexcept>

#include "Base/Bytes.h"
#include "Base/Task.h"
#include "Sync/Service/SyncServerText.h"

namespace nimbrel {

class SyncServerError : public std::runtime_error {
public:
    enum class Kind { signedOut, rejected, conflict, network, server, tooLarge, rateLimited };

    SyncServerError(Kind reason, const std::string& text, std::int64_t serverRevision = 0)
        : std::runtime_error(text), kind(reason), revision(serverRevision) {}

    /// The copy changed after the revision on top of which the write was made.
    static SyncServerError conflict(std::int64_t current) {
        return {Kind::conflict, SyncServerText::conflict(), current};
    }
    static SyncServerError tooLarge() { return {Kind::tooLarge, SyncServerText::tooLarge()}; }
    static SyncServerError rateLimited() { return {Kind::rateLimited, SyncServerText::rateLimited()}; }

    Kind kind;
    /// For a conflict, the service's revision; 0 when it is not known.
    std::int64_t revision;
};

struct SyncServerBlob {
    std::int64_t revision = 0;
    /// Absent when the service holds nothing.
    std::optional<Bytes> ciphertext;
    std::optional<Date> updatedAt;
    std::optional<std::string> device;
    bool operator==(const SyncServerBlob&) const = default;
};

/// The one sealed blob that the web service keeps for the account. Every operation throws SyncServerError, or what
/// the device's key throws.
class SyncServerTransport {
public:
    virtual ~SyncServerTransport() = default;

    virtual Task<SyncServerBlob> fetch() = 0;
    /// Replaces the blob only while it has this revision, and gives the new one.
    virtual Task<std::int64_t> put(Bytes ciphertext, std::int64_t ifRevision) = 0;
    /// Gives the revision after the deletion.
    virtual Task<std::int64_t> remove() = 0;
};

} // namespace nimbrel

#include "Sync/SyncDocument.h"

#include "Base/JsonCoding.h"

namespace nimbrel {

std::string SyncDocument::encoded() const {
    return encodeFields(*this)
        .set("format", format)
        .set("version", directList.hasExtensions() ? extendedVersion : version)
        .write(JsonStyle::document);
}

tl::expected<SyncDocument, SyncDocumentError> SyncDocument::decode(std::string_view text) {
    try {
        Json root = Json::parse(text);
        JsonReader reader(root, JsonStyle::document);
        int written = reader.required<int>("version");
        if (reader.required<std::string>("format") == format && (written == version || written == extendedVersion)) {
            return reader.as<SyncDocument>();
        }
    } catch (const DecodingError&) {
        // The user can do nothing with the details: the document is not theirs to edit.
    }
    return tl::unexpected(SyncDocumentError::unreadable);
}

} // namespace nimbrel

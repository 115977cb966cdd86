// Any bytes as a settings file and as a sync document. What is accepted must survive being written and read again,
// and a computer that merges it must come to rest.

#include <cstdlib>

#include "Base/Bytes.h"
#include "Settings/SettingsDocument.h"
#include "Sync/SyncMerger.h"

using namespace nimbrel;

namespace {

void checkSettings(std::string_view text) {
    auto document = SettingsDocument::decode(text);
    if (!document) return void(description(document.error()));
    std::string written = document->encoded();
    if (SettingsDocument::decode(written).value().encoded() != written) std::abort();
}

void checkSync(std::string_view text) {
    auto cloud = SyncDocument::decode(text);
    if (!cloud) return;
    SyncMergeRequest request{.computer = "Mac", .now = {1768478400}};
    request.configuration.iCloud.enabled = true;
    // Each merge may make room for one more record that was in conflict.
    for (std::size_t round = 0, limit = cloud->profiles.size() + cloud->exits.size() + 4; round < limit; ++round) {
        request.file = SyncState::Document{*cloud};
        SyncMergeResult result = SyncMerger::merge(request, TimeZone::utc());
        if (!result.document && result.configuration == request.configuration) return;
        if (result.document) cloud = SyncDocument::decode(result.document->encoded()).value();
        request.configuration = result.configuration;
        request.secrets = result.secrets;
    }
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkSettings(asText({data, size}));
    checkSync(asText({data, size}));
    return 0;
}

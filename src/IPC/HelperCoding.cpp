/*
 * Makes a short digest of a configuration's engine view, with the iCloud part reset to empty
 * before encoding.
 */
#include "IPC/HelperCoding.h"

#include "Base/ShortDigest.h"
#include "DirectSets/DirectListComposer.h"

namespace nimbrel {

std::string HelperCoding::digest(const NimbrelConfiguration& configuration) {
    NimbrelConfiguration view = engineView(configuration);
    view.iCloud = {};
    return shortDigest(encode(view));
}

} // namespace nimbrel

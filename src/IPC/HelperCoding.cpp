#include "IPC/HelperCoding.h"

#include <fmt/format.h>

#include "DirectSets/DirectListComposer.h"

namespace nimbrel {
namespace {

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325;
    for (unsigned char byte : bytes) hash = (hash ^ byte) * 0x100000001b3;
    return hash;
}

} // namespace

std::string HelperCoding::digest(const NimbrelConfiguration& configuration) {
    NimbrelConfiguration view = engineView(configuration);
    view.iCloud = {};
    std::string bytes = encode(view);
    return fmt::format("{:016x}-{}", fnv1a(bytes), bytes.size());
}

} // namespace nimbrel

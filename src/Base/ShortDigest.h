#pragma once

#include <string>
#include <string_view>

namespace nimbrel {

/// The 64-bit FNV-1a hash and the number of bytes, as in "cbf29ce484222325-0". It tells a change, but is no defence
/// against a forger. Sync stamps on disk and the helper protocol hold these, so the form is fixed.
std::string shortDigest(std::string_view bytes);

} // namespace nimbrel

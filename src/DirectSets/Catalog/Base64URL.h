#pragma once

#include "Base/Bytes.h"

/// The URL-safe alphabet of RFC 4648, without padding.
namespace nimbrel::Base64URL {

std::string encode(ByteView bytes);
/// Refuses the empty text too.
std::optional<Bytes> decode(std::string_view text);

} // namespace nimbrel::Base64URL

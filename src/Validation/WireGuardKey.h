#pragma once

#include "Base/Bytes.h"

/// 44 characters of base64 that hold 32 bytes. White space around them is ignored.
namespace nimbrel::WireGuardKey {

std::optional<Bytes> decode(std::string_view text);
bool isValid(std::string_view text);
/// The form of WireGuard's user-space API.
std::optional<std::string> hex(std::string_view text);

} // namespace nimbrel::WireGuardKey

#pragma once

#include <fcntl.h>

#include <string>

#include "Base/FileDescriptor.h"
#include "Base/Text.h"
#include "Platform/DescriptorIO.h"

namespace nimbrel::test {

/// The parent of a process as this one sees it: a program of the launcher's, in a pid namespace of its own, has none
/// that it could name.
inline pid_t parentOf(int pid) {
    const FileDescriptor status(::open(("/proc/" + std::to_string(pid) + "/status").c_str(), O_RDONLY | O_CLOEXEC));
    const std::string text = DescriptorIO::readAll(status.get()).value_or("");
    const std::size_t at = text.find("\nPPid:\t");
    if (at == std::string::npos) return 0;
    return static_cast<pid_t>(Text::parseInteger(text.substr(at + 7, text.find('\n', at + 7) - at - 7)).value_or(0));
}

} // namespace nimbrel::test

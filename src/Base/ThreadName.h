#pragma once

#include <pthread.h>

#include <string>
#include <string_view>

namespace nimbrel {

/// For debuggers and ps. Linux keeps 15 bytes of it.
inline void nameThisThread(std::string_view name) {
    pthread_setname_np(pthread_self(), std::string(name.substr(0, 15)).c_str());
}

} // namespace nimbrel

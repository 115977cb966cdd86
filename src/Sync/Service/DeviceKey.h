#pragma once

#include "Base/Bytes.h"

namespace nimbrel {

/// This device's signing identity at the web service. The application obtains and keeps it.
class DeviceKey {
public:
    virtual ~DeviceKey() = default;
    /// May throw.
    virtual Bytes sign(ByteView message) const = 0;
};

} // namespace nimbrel

#pragma once

#include "Base/Task.h"
#include "IPC/HelperRequest.h"
#include "IPC/HelperResponse.h"

namespace nimbrel {

/// The application's only way to the helper.
class HelperTransport {
public:
    virtual ~HelperTransport() = default;

    /// Throws when no answer came; a refusal by the helper is an answer.
    virtual Task<HelperResponse> send(HelperRequest request) = 0;
};

} // namespace nimbrel

#pragma once

#include <vector>

#include "Engine/EngineContext.h"
#include "IPC/HelperResponse.h"
#include "IPC/SecretsChange.h"

namespace nimbrel {

/// Takes the changes up to the first one that is refused. A session that waited for its secret starts, and one whose
/// secret changed restarts. When the file cannot be written, nothing changes.
HelperResponse updateSecrets(EngineContext& engine, const std::vector<SecretsChange>& changes);

} // namespace nimbrel

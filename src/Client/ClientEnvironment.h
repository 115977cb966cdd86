#pragma once

#include <functional>
#include <memory>

#include "Base/Clock.h"
#include "Base/Queue.h"
#include "Client/ConfigurationStoring.h"
#include "Client/SecretsVault.h"
#include "IPC/HelperTransport.h"
#include "Models/PlatformTexts.h"
#include "Sync/Server/ServerSyncFiles.h"

namespace nimbrel {

/// All that the client model needs from the application. The references must outlive the model.
struct ClientEnvironment {
    std::shared_ptr<HelperTransport> transport;
    std::shared_ptr<SecretsVault> vault;
    std::shared_ptr<ConfigurationStoring> store;
    /// Null where the application offers no sync through iCloud Drive.
    std::shared_ptr<SyncFileTransport> syncFiles;
    /// Null where it offers none through the web service.
    std::shared_ptr<ServerSyncFiles> serverSync;
    std::function<std::string()> computerName;
    /// Whether the system's own resolver finds the name; nothing without an outcome. Called off the main queue, and
    /// must not throw.
    std::function<std::optional<bool>(const std::string& host)> resolve;
    const Clock& clock;
    PlatformTexts texts;
    /// The model lives on this queue.
    SerialQueue& mainQueue;
    /// Runs the vault and `resolve`.
    Executor& background;
};

} // namespace nimbrel

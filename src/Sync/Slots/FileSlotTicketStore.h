#pragma once

#include <memory>
#include <mutex>

#include "Platform/FileStoring.h"
#include "Sync/Slots/GatewaySlotTicket.h"

namespace nimbrel {

/// The tickets in a JSON file that only the user can read. May be used from any thread.
class FileSlotTicketStore final : public GatewaySlotTicketStoring {
public:
    FileSlotTicketStore(std::string file, std::shared_ptr<FileStoring> store)
        : path(std::move(file)), files(std::move(store)) {}

    /// The store in the directory of the profiles file.
    static std::shared_ptr<FileSlotTicketStore> beside(const std::string& profilesPath);

    GatewaySlotTickets load() override;
    void save(const GatewaySlotTickets& tickets) override;

private:
    const std::string path;
    const std::shared_ptr<FileStoring> files;
    std::mutex lock;
};

} // namespace nimbrel

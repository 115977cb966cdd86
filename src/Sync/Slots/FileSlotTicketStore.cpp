#include "Sync/Slots/FileSlotTicketStore.h"

#include "IPC/HelperCoding.h"
#include "Models/MapByID.h"
#include "Platform/LocalFileStore.h"

namespace nimbrel {
namespace {

/// With its trailing slash.
std::string directoryOf(const std::string& path) {
    return path.substr(0, path.rfind('/') + 1);
}

} // namespace

std::shared_ptr<FileSlotTicketStore> FileSlotTicketStore::beside(const std::string& profilesPath) {
    return std::make_shared<FileSlotTicketStore>(directoryOf(profilesPath) + "gateway-slots.json",
                                                 std::make_shared<LocalFileStore>());
}

GatewaySlotTickets FileSlotTicketStore::load() {
    std::lock_guard guard(lock);
    try {
        Json root = Json::parse(files->read(path).value_or(""));
        return readMapByID<GatewaySlotTicket>(JsonReader(root, JsonStyle::helper));
    } catch (const DecodingError&) {
        return {};
    }
}

void FileSlotTicketStore::save(const GatewaySlotTickets& tickets) {
    std::lock_guard guard(lock);
    try {
        files->ensureDirectory(directoryOf(path), 0700);
    } catch (const std::exception&) {
        // The write below says whether the directory is usable after all.
    }
    try {
        files->write(path, HelperCoding::encode(tickets), 0600);
    } catch (const std::exception&) {
        // The old file stays, and the next change of a ticket writes them all again.
    }
}

} // namespace nimbrel

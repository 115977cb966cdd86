#include "Sync/Slots/GatewaySlotsTransport.h"

namespace nimbrel {

const char* GatewaySlotError::what() const noexcept {
    try {
        switch (kind) {
            case Kind::unknownToken:
                rendered = tr("Ключ слота не найден: подключитесь к шлюзу заново");
                return rendered.c_str();
            case Kind::rateLimited:
                rendered = tr("Слишком много запросов к сайту, проверка шлюза подождёт");
                return rendered.c_str();
            default: break;
        }
    } catch (...) {
        // Out of memory: the empty text is still a text.
    }
    return std::runtime_error::what();
}

} // namespace nimbrel

/*
 * Tells whether a DNS query got a usable reply, and puts its outcome into one short line.
 */
#include "DNS/DNSLookup.h"

#include "Localization/L10n.h"

namespace nimbrel {

// A server failure is a reply too, but says nothing about the name, so it does not count.
bool DNSLookup::serverAnswered() const {
    return status == Status::ok || status == Status::noAddresses || status == Status::nxdomain;
}

std::string DNSLookup::summary() const {
    switch (status) {
        case Status::ok: return Text::join(addresses, ", ");
        case Status::noAddresses: return tr("нет A-записей");
        case Status::nxdomain: return tr("имя не найдено");
        case Status::serverFailure: return tr("сервер вернул ошибку");
        case Status::timeout: return tr("DNS не ответил");
        case Status::networkError: break;
    }
    return detail ? *detail : tr("сетевая ошибка");
}

} // namespace nimbrel

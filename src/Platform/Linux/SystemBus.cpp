#include "Platform/Linux/SystemBus.h"

#include <systemd/sd-bus.h>

#include <cstring>

#include "Base/ScopeExit.h"

namespace nimbrel {
namespace {

constexpr std::uint64_t timeLimit = 5'000'000; // µs

struct MessageReference {
    sd_bus_message* message = nullptr;
    MessageReference() = default;
    MessageReference(const MessageReference&) = delete;
    MessageReference& operator=(const MessageReference&) = delete;
    ~MessageReference() { sd_bus_message_unref(message); }
};

struct ErrorReference {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ErrorReference() = default;
    ErrorReference(const ErrorReference&) = delete;
    ErrorReference& operator=(const ErrorReference&) = delete;
    ~ErrorReference() { sd_bus_error_free(&error); }

    [[noreturn]] void raise(int result) const {
        if (sd_bus_error_is_set(&error)) throw BusError(error.name, error.message ? error.message : error.name);
        throw BusError({}, std::strerror(-result));
    }
};

} // namespace

int checked(int result, const char* what) {
    if (result < 0) throw BusError({}, std::string(what) + ": " + std::strerror(-result));
    return result;
}

SystemBus::~SystemBus() {
    sd_bus_flush_close_unref(bus);
}

sd_bus& SystemBus::connection() {
    if (bus) return *bus;
    sd_bus* made = nullptr;
    int result = 0;
    if (busAddress.empty()) {
        result = sd_bus_open_system(&made);
    } else if ((result = sd_bus_new(&made)) >= 0) {
        sd_bus_set_address(made, busAddress.c_str());
        sd_bus_set_bus_client(made, 1);
        result = sd_bus_start(made);
    }
    if (result < 0) {
        sd_bus_unref(made);
        throw BusError({}, std::string("D-Bus: ") + std::strerror(-result));
    }
    bus = made;
    return *bus;
}

void SystemBus::dropBroken() {
    if (bus && sd_bus_is_open(bus) <= 0) bus = sd_bus_flush_close_unref(bus);
}

bool SystemBus::hasOwner(const char* name) try {
    int owned = 0;
    call(
        {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner"},
        [&](sd_bus_message* message) { checked(sd_bus_message_append(message, "s", name), "D-Bus"); },
        [&](sd_bus_message* reply) { checked(sd_bus_message_read(reply, "b", &owned), "D-Bus"); });
    return owned != 0;
} catch (const BusError&) {
    return false;
}

void SystemBus::call(const Call& method, const Writer& write, const Reader& read) {
    std::lock_guard lock(mutex);
    ScopeExit forgetBroken([this] { dropBroken(); });
    MessageReference request;
    checked(sd_bus_message_new_method_call(&connection(), &request.message, method.service, method.path,
                                           method.interface, method.member),
            "D-Bus");
    if (write) write(request.message);
    ErrorReference error;
    MessageReference reply;
    if (int result = sd_bus_call(bus, request.message, timeLimit, &error.error, &reply.message); result < 0) {
        error.raise(result);
    }
    if (read) read(reply.message);
}

void SystemBus::property(const Call& property, const char* type, const Reader& read) {
    call(
        {property.service, property.path, "org.freedesktop.DBus.Properties", "Get"},
        [&](sd_bus_message* message) {
            checked(sd_bus_message_append(message, "ss", property.interface, property.member), "D-Bus");
        },
        [&](sd_bus_message* reply) {
            checked(sd_bus_message_enter_container(reply, 'v', type), "D-Bus");
            read(reply);
        });
}

} // namespace nimbrel

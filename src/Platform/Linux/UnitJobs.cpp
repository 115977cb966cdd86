#include "Platform/Linux/UnitJobs.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

namespace nimbrel {
namespace {

constexpr const char* systemd = "org.freedesktop.systemd1";

std::string ownUnit(SystemBus& bus, const Deadline& deadline) {
    std::string path;
    bus.call(
        {systemd, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager", "GetUnitByPID"},
        [](sd_bus_message* message) {
            checked(sd_bus_message_append(message, "u", static_cast<std::uint32_t>(::getpid())), "D-Bus");
        },
        [&](sd_bus_message* reply) {
            const char* unit = nullptr;
            checked(sd_bus_message_read(reply, "o", &unit), "D-Bus");
            path = unit;
        },
        deadline);
    return path;
}

/// The path of the unit's job, none when it has no job.
std::optional<std::string> jobOf(SystemBus& bus, const std::string& unit, const Deadline& deadline) {
    std::optional<std::string> job;
    auto read = [&](sd_bus_message* reply) {
        std::uint32_t id = 0;
        const char* path = nullptr;
        checked(sd_bus_message_read(reply, "(uo)", &id, &path), "D-Bus");
        if (id != 0) job = path;
    };
    bus.property({systemd, unit.c_str(), "org.freedesktop.systemd1.Unit", "Job"}, "(uo)", read, deadline);
    return job;
}

std::string typeOf(SystemBus& bus, const std::string& job, const Deadline& deadline) {
    std::string type;
    auto read = [&](sd_bus_message* reply) {
        const char* text = nullptr;
        checked(sd_bus_message_read(reply, "s", &text), "D-Bus");
        type = text;
    };
    bus.property({systemd, job.c_str(), "org.freedesktop.systemd1.Job", "JobType"}, "s", read, deadline);
    return type;
}

} // namespace

std::optional<std::string> UnitJobs::queuedJobType() const try {
    Deadline deadline(answerTime);
    std::optional<std::string> job = jobOf(*systemBus, ownUnit(*systemBus, deadline), deadline);
    return job ? std::optional(typeOf(*systemBus, *job, deadline)) : std::nullopt;
} catch (const BusError&) {
    // A job that has just ended takes its object along: then there is none either. No answer in time is none too.
    return std::nullopt;
}

bool UnitJobs::restartIsQueued() const {
    // A try-restart of a unit that runs becomes a restart; both start the unit again after its stop.
    auto type = queuedJobType();
    return type == "restart" || type == "try-restart";
}

} // namespace nimbrel

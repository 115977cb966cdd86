#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Base/Clock.h"
#include "Base/Pending.h"

struct sd_bus;
struct sd_bus_message;

namespace nimbrel {

/// What the bus or the service said; `name` is the D-Bus error name, empty for a failure of the connection.
class BusError : public std::runtime_error {
public:
    BusError(std::string errorName, const std::string& message)
        : std::runtime_error(message), name(std::move(errorName)) {}

    std::string name;
};

/// There is no bus to reach: nobody listens where it would be. Without a bus, no service on it runs either.
class NoBusError : public BusError {
public:
    using BusError::BusError;
};

/// The system's D-Bus, reached when first needed and again after it went away. Calls from several threads take
/// turns on the one connection. Failures throw `BusError`.
///
/// Writers and readers run while their caller holds the bus, which sd-bus cannot share between threads: one that
/// calls the bus itself is refused with a `BusError` rather than left to wait for its own turn.
class SystemBus {
public:
    struct Call {
        const char* service;
        const char* path;
        const char* interface;
        const char* member;
    };
    using Writer = std::function<void(sd_bus_message*)>;
    using Reader = std::function<void(sd_bus_message*)>;
    struct Request {
        Call method;
        Writer write;
        Reader read;
        /// Whether the bus may start the service to answer; when it may not and none runs, the request fails.
        bool startsService = true;
    };

    /// Connects to `address` when one is given, and otherwise to the system's bus.
    explicit SystemBus(std::string address = {}) : busAddress(std::move(address)) {}
    ~SystemBus();
    SystemBus(const SystemBus&) = delete;
    SystemBus& operator=(const SystemBus&) = delete;

    /// Whether the name has an owner now; asking does not make the bus start one. False when there is no bus at all;
    /// a bus that is there but cannot tell, broken or silent, throws: that is not the service's absence.
    bool hasOwner(const char* name);
    /// Calls the method, with the arguments that `write` appends, and lets `read` take the reply apart.
    void call(const Call& method, const Writer& write, const Reader& read = {});
    /// The same, ended by `deadline` as a whole, the connection's start included; `call` ends within 5 s so. A bus
    /// that has not answered by then fails with a `BusError`, and a connection that has not started is given up.
    void call(const Call& method, const Writer& write, const Reader& read, const Deadline& deadline);
    /// What failed, by each request's place; nothing where it succeeded.
    using Failures = std::vector<std::optional<BusError>>;
    /// Sends every request before it waits for the first reply, so that they cost one round trip and not one each; a
    /// service takes them in the order given. The replies are taken when the outcome is settled, and the bus serves
    /// other callers meanwhile: what a request's reader fills in must last until then. Throws only when a request
    /// cannot be written, and then sends none.
    Pending<Failures> send(std::span<const Request> requests);
    /// `send` and settle; `meanwhile` runs once the requests are sent, while they are answered.
    Failures callAll(std::span<const Request> requests, const std::function<void()>& meanwhile = {});
    /// The value of a property of the given D-Bus type, for `read`; by `deadline` when one is given.
    void property(const Call& property, const char* type, const Reader& read,
                  const std::optional<Deadline>& deadline = std::nullopt);

    /// From now on every exchange of the process, on any connection, ends by `deadline` at the latest, its writes and
    /// waits included: a stop has one limit, and a bus that hangs must not take it all. None lifts the limit.
    static void endEveryExchangeBy(std::optional<Deadline> deadline);

private:
    /// The lock, taken for one use of the connection.
    class Turn {
    public:
        explicit Turn(SystemBus& bus);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        SystemBus& owner;
    };

    struct Replies;
    /// Frees the records of replies under the lock of the bus, which a reader of the bus's own holds already.
    struct ReleaseReplies {
        SystemBus* bus;
        void operator()(Replies* replies) const;
    };
    /// Waits for the replies to what `send` sent, and lets the readers take them apart.
    Failures settle(Replies& sent);
    /// Writes what is queued, by `deadline`.
    void flush(const Deadline& deadline);

    /// Started by `deadline`, or given up.
    sd_bus& connection(const Deadline& deadline);
    /// The method call of a request, its arguments written.
    sd_bus_message* message(const Call& method, const Writer& write);
    /// Forgets a connection that has broken, so that the next call makes a new one.
    void dropBroken();

    std::string busAddress;
    std::mutex mutex;
    /// Whose turn it is, so that a writer or reader that calls the bus is refused.
    std::atomic<std::thread::id> holder;
    sd_bus* bus = nullptr;
};

/// Throws `BusError` for a negative result of sd-bus.
int checked(int result, const char* what);

/// A new connection to the bus at `address`, or to the system's bus when it is empty. Throws `BusError`, and
/// `NoBusError` where nobody listens.
sd_bus* openBus(const std::string& address);

} // namespace nimbrel

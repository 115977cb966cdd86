#include "Platform/Linux/SystemBus.h"

#include <poll.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "Base/ScopeExit.h"

namespace nimbrel {
namespace {

/// For each exchange, the start of its connection included.
constexpr Seconds timeLimit = 5;

/// The limit of every exchange of the process, when one is set.
std::mutex processLimitLock;
std::optional<Deadline> processLimit;

/// The earlier of the exchange's own deadline and the process's.
Deadline bounded(const Deadline& own) {
    std::lock_guard guard(processLimitLock);
    return processLimit && processLimit->remaining() < own.remaining() ? *processLimit : own;
}

Deadline exchangeDeadline() {
    return bounded(Deadline(timeLimit));
}

std::uint64_t microseconds(const Deadline& deadline) {
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(deadline.remaining() * 1'000'000));
}

BusError noAnswerInTime() {
    return BusError({}, "D-Bus: no answer in time");
}

/// Gives back, at its end, the reference that sd-bus handed out.
template <class Handle, Handle* (*release)(Handle*)>
struct BusReference {
    Handle* handle = nullptr;
    BusReference() = default;
    BusReference(const BusReference&) = delete;
    BusReference& operator=(const BusReference&) = delete;
    ~BusReference() { release(handle); }
};

using MessageReference = BusReference<sd_bus_message, sd_bus_message_unref>;
/// Ends the wait for a reply that has not come, so that it never reaches a record that is gone.
using SlotReference = BusReference<sd_bus_slot, sd_bus_slot_unref>;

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

/// A reply that a call sent ahead waits for.
struct Awaited {
    MessageReference reply;
    std::size_t* waiting = nullptr;

    static int take(sd_bus_message* message, void* awaited, sd_bus_error* /*error*/) {
        auto& self = *static_cast<Awaited*>(awaited);
        self.reply.handle = sd_bus_message_ref(message);
        --*self.waiting;
        return 0;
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

SystemBus::Turn::Turn(SystemBus& bus) : owner(bus) {
    if (owner.holder.load() == std::this_thread::get_id()) {
        throw BusError({}, "D-Bus: a writer or reader of a call may not call the bus");
    }
    owner.mutex.lock();
    owner.holder = std::this_thread::get_id();
}

SystemBus::Turn::~Turn() {
    owner.holder = std::thread::id();
    owner.mutex.unlock();
}

sd_bus* openBus(const std::string& address) {
    sd_bus* made = nullptr;
    int result = 0;
    if (address.empty()) {
        result = sd_bus_open_system(&made);
    } else if ((result = sd_bus_new(&made)) >= 0) {
        sd_bus_set_address(made, address.c_str());
        sd_bus_set_bus_client(made, 1);
        result = sd_bus_start(made);
    }
    if (result < 0) {
        sd_bus_unref(made);
        std::string message = std::string("D-Bus: ") + std::strerror(-result);
        if (result == -ENOENT || result == -ECONNREFUSED) throw NoBusError({}, message);
        throw BusError({}, message);
    }
    return made;
}

namespace {

/// sd-bus sends nothing until a connection has started, and waits for that without the calls' limits: up to its own
/// 90 s for a bus daemon that takes connections and never answers, holding whoever called meanwhile.
sd_bus* started(sd_bus* made, const Deadline& deadline) {
    int result = 0;
    while (result >= 0 && sd_bus_is_ready(made) <= 0 && !deadline.expired()) {
        result = sd_bus_process(made, nullptr);
        if (result == 0) result = sd_bus_wait(made, microseconds(deadline));
        if (result == -EINTR) result = 0;
    }
    if (sd_bus_is_ready(made) > 0) return made;
    // Closed without the flush, which would wait for the start once more.
    sd_bus_close_unref(made);
    if (result >= 0) throw noAnswerInTime();
    throw BusError({}, std::string("D-Bus: ") + std::strerror(-result));
}

} // namespace

void SystemBus::endEveryExchangeBy(std::optional<Deadline> deadline) {
    std::lock_guard guard(processLimitLock);
    processLimit = deadline;
}

sd_bus& SystemBus::connection(const Deadline& deadline) {
    if (!bus) bus = started(openBus(busAddress), bounded(deadline));
    return *bus;
}

void SystemBus::dropBroken() {
    if (bus && sd_bus_is_open(bus) <= 0) bus = sd_bus_flush_close_unref(bus);
}

bool SystemBus::hasOwner(const char* name) {
    auto ask = [&] {
        int owned = 0;
        call(
            {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner"},
            [&](sd_bus_message* message) { checked(sd_bus_message_append(message, "s", name), "D-Bus"); },
            [&](sd_bus_message* reply) { checked(sd_bus_message_read(reply, "b", &owned), "D-Bus"); });
        return owned != 0;
    };
    bool connected = bus != nullptr;
    try {
        try {
            return ask();
        } catch (const BusError& failure) {
            // A bus that went away since the last call is asked once more, on a new connection: that tells a bus that
            // is gone from one that is still there. A new connection that failed has told already.
            if (dynamic_cast<const NoBusError*>(&failure) || bus || !connected) throw;
            return ask();
        }
    } catch (const NoBusError&) {
        return false;
    }
}

sd_bus_message* SystemBus::message(const Call& method, const Writer& write) {
    MessageReference request;
    checked(sd_bus_message_new_method_call(&connection(Deadline(timeLimit)), &request.handle, method.service,
                                           method.path, method.interface, method.member),
            "D-Bus");
    if (write) write(request.handle);
    return std::exchange(request.handle, nullptr);
}

void SystemBus::call(const Call& method, const Writer& write, const Reader& read) {
    call(method, write, read, Deadline(timeLimit));
}

void SystemBus::call(const Call& method, const Writer& write, const Reader& read, const Deadline& ownDeadline) {
    Turn turn(*this);
    ScopeExit forgetBroken([this] { dropBroken(); });
    Deadline deadline = bounded(ownDeadline);
    connection(deadline);
    MessageReference request;
    request.handle = message(method, write);
    ErrorReference error;
    MessageReference reply;
    // A limit of 0 would be sd-bus's own.
    if (deadline.expired()) throw noAnswerInTime();
    if (int result = sd_bus_call(bus, request.handle, microseconds(deadline), &error.error, &reply.handle);
        result < 0) {
        error.raise(result);
    }
    if (read) read(reply.handle);
}

/// What a request that was sent waits for; it lives where the replies' records stay put.
struct SystemBus::Replies {
    std::vector<Request> requests;
    std::vector<Awaited> awaited;
    std::vector<SlotReference> slots;
    Failures failures;
    std::size_t waiting = 0;
    /// A reference of its own, so that a connection that another caller gave up on still ends the wait.
    sd_bus* bus = nullptr;

    explicit Replies(std::span<const Request> sent)
        : requests(sent.begin(), sent.end()), awaited(sent.size()), slots(sent.size()), failures(sent.size()) {}
    Replies(const Replies&) = delete;
    Replies& operator=(const Replies&) = delete;
    /// Under the lock of the bus.
    ~Replies() {
        slots.clear();
        sd_bus_unref(bus);
    }
};

void SystemBus::ReleaseReplies::operator()(Replies* replies) const {
    // From a reader of the bus's own, the turn is held already.
    if (bus->holder.load() == std::this_thread::get_id()) {
        delete replies;
        return;
    }
    Turn turn(*bus);
    delete replies;
}

Pending<SystemBus::Failures> SystemBus::send(std::span<const Request> requests) {
    if (requests.empty()) return Pending<Failures>::done(Failures());
    std::unique_ptr<Replies, ReleaseReplies> replies(new Replies(requests), ReleaseReplies{this});
    Turn turn(*this);
    ScopeExit forgetBroken([this] { dropBroken(); });
    // Every request is written before the first is sent, so that one that cannot be leaves all unsent.
    std::vector<MessageReference> calls(requests.size());
    for (std::size_t place = 0; place < requests.size(); ++place) {
        calls[place].handle = message(requests[place].method, requests[place].write);
        if (!requests[place].startsService) checked(sd_bus_message_set_auto_start(calls[place].handle, 0), "D-Bus");
    }

    replies->bus = sd_bus_ref(bus);
    Deadline deadline = exchangeDeadline();
    for (std::size_t place = 0; place < requests.size(); ++place) {
        replies->awaited[place].waiting = &replies->waiting;
        if (deadline.expired()) {
            replies->failures[place] = noAnswerInTime();
            continue;
        }
        int result = sd_bus_call_async(bus, &replies->slots[place].handle, calls[place].handle, &Awaited::take,
                                       &replies->awaited[place], microseconds(deadline));
        if (result < 0) {
            replies->failures[place] = BusError({}, std::string("D-Bus: ") + std::strerror(-result));
        } else {
            ++replies->waiting;
        }
    }
    flush(deadline);
    return Pending<Failures>([this, sent = std::move(replies)] { return settle(*sent); });
}

void SystemBus::flush(const Deadline& deadline) {
    // sd_bus_flush() would wait without a limit for a bus daemon that has stopped reading, once its socket is full.
    while (!deadline.expired()) {
        int events = sd_bus_get_events(bus);
        if (events < 0 || (events & POLLOUT) == 0) return;
        int result = sd_bus_process(bus, nullptr);
        if (result == 0) result = sd_bus_wait(bus, microseconds(deadline));
        if (result < 0 && result != -EINTR) return;
    }
}

SystemBus::Failures SystemBus::settle(Replies& sent) {
    Turn turn(*this);
    ScopeExit forgetBroken([this] { dropBroken(); });
    // The time limits of the calls end the wait, with a reply of failure for each; the process's limit may come
    // sooner, and a call that was sent earlier than this settle is never waited for beyond its own limit from now.
    Deadline deadline = exchangeDeadline();
    while (sent.waiting > 0) {
        int result = deadline.expired() ? -ETIME : sd_bus_process(sent.bus, nullptr);
        if (result == 0) result = sd_bus_wait(sent.bus, microseconds(deadline));
        if (result < 0 && result != -EINTR) {
            for (std::size_t place = 0; place < sent.requests.size(); ++place) {
                if (sent.slots[place].handle && !sent.awaited[place].reply.handle) {
                    sent.failures[place] = result == -ETIME
                                               ? noAnswerInTime()
                                               : BusError({}, std::string("D-Bus: ") + std::strerror(-result));
                }
            }
            break;
        }
    }

    for (std::size_t place = 0; place < sent.requests.size(); ++place) {
        sd_bus_message* reply = sent.awaited[place].reply.handle;
        if (!reply) continue;
        if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
            sent.failures[place] = BusError(error->name, error->message ? error->message : error->name);
        } else if (sent.requests[place].read) {
            try {
                sent.requests[place].read(reply);
            } catch (const BusError& failure) {
                sent.failures[place] = failure;
            }
        }
    }
    return std::move(sent.failures);
}

SystemBus::Failures SystemBus::callAll(std::span<const Request> requests, const std::function<void()>& meanwhile) {
    Pending<Failures> answers = send(requests);
    if (meanwhile) meanwhile();
    return answers.settle();
}

void SystemBus::property(const Call& property, const char* type, const Reader& read,
                         const std::optional<Deadline>& deadline) {
    Call get{property.service, property.path, "org.freedesktop.DBus.Properties", "Get"};
    Writer names = [&](sd_bus_message* message) {
        checked(sd_bus_message_append(message, "ss", property.interface, property.member), "D-Bus");
    };
    Reader value = [&](sd_bus_message* reply) {
        checked(sd_bus_message_enter_container(reply, 'v', type), "D-Bus");
        read(reply);
    };
    deadline ? call(get, names, value, *deadline) : call(get, names, value);
}

} // namespace nimbrel

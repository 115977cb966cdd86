#include "IPC/DaemonSocketTransport.h"

#include <thread>

#include "Base/Clock.h"
#include "Base/Completion.h"
#include "Base/Match.h"
#include "Base/ThreadName.h"
#include "IPC/DaemonFraming.h"
#include "Localization/L10n.h"
#include "Platform/UnixLineConnection.h"

namespace nimbrel {
namespace {

constexpr Seconds connectLimit = 5;

/// A DaemonSocketTransport::Failure that is not thrown yet.
struct Problem {
    std::string description;
    std::optional<std::string> code;
};

using Outcome = std::variant<HelperResponse, Problem>;

/// One request on its way. The first outcome wins: the answer, a failure or the time limit.
struct Call {
    explicit Call(Seconds time) : limit(time), deadline(time) {}

    void fail(std::string description) const { outcome.complete(Problem{std::move(description)}); }
    void timeOut() const { fail(tr("служба не ответила за %@ с", static_cast<std::int64_t>(limit))); }

    Seconds limit;
    Deadline deadline;
    Completion<Outcome> outcome;
    /// Zero until it is written.
    std::uint64_t id = 0;
};

/// `co_await CurrentQueue{}` gives the queue of the task, and does not suspend it.
struct CurrentQueue : std::suspend_always {
    template <class Promise>
    bool await_suspend(std::coroutine_handle<Promise> task) {
        queue = task.promise().queue;
        return false;
    }
    SerialQueue* await_resume() const { return queue; }

    SerialQueue* queue = nullptr;
};

} // namespace

/// The connection and the calls that wait on it. A new connection is made only after the reader of the old one has
/// ended, so a reader never fails a call that is not its own.
class DaemonSocketTransport::Link {
public:
    explicit Link(Connector opener) : connector(std::move(opener)) {}

    void add(std::shared_ptr<Call> call) {
        state.withLock([&](State& now) {
            std::erase_if(now.calls, [](const auto& each) { return each->outcome.isComplete(); });
            now.calls.push_back(std::move(call));
        });
    }

    /// On the writer's queue.
    void transmit(Call& call, HelperRequest request) {
        // The caller of a request that has failed already does not expect it to take effect later.
        if (call.outcome.isComplete()) return;
        auto channel = openChannel();
        if (!channel) return call.fail(explain(channel.error()));
        state.withLock([&](State& now) { call.id = now.nextID++; });
        // Only now that the call has its number: a service that refuses the peer says so before any request.
        if (!reader.joinable()) reader = std::jthread([this, fresh = *channel] { readUntilClosed(*fresh); });
        if (call.outcome.isComplete()) return;

        std::string line = DaemonFraming::line(DaemonFrame::asking(call.id, std::move(request)));
        if ((*channel)->writeWithin(line, call.deadline.remaining())) return;
        call.deadline.expired() ? call.timeOut() : call.fail(tr("служба Davazura закрыла соединение"));
    }

    void reset() {
        state.withLock([](State& now) {
            for (const auto& call : std::exchange(now.calls, {})) call->fail(tr("соединение со службой закрыто"));
            if (now.channel) now.channel->close();
        });
    }

private:
    struct State {
        std::shared_ptr<LineChannel> channel;
        std::vector<std::shared_ptr<Call>> calls;
        std::uint64_t nextID = 1;
    };

    Sockets::Result<std::shared_ptr<LineChannel>> openChannel() {
        auto current = state.withLock([](const State& now) { return now.channel; });
        if (current && !current->isClosed()) return current;
        if (reader.joinable()) reader.join();

        auto opened = connector(connectLimit);
        if (opened) state.withLock([&](State& now) { now.channel = *opened; });
        return opened;
    }

    void readUntilClosed(LineChannel& channel) {
        nameThisThread("nimbrel.daemon.client-reader");
        while (true) {
            if (auto line = channel.readLine(1)) {
                deliver(*line);
            } else if (channel.isClosed()) {
                break;
            }
        }
        // A write that runs out of time closes the connection itself, and that is not the service's doing.
        state.withLock([](const State& now) {
            for (const auto& call : now.calls) {
                if (call->deadline.expired()) call->timeOut();
            }
        });
        finish(std::nullopt, Problem{tr("служба Davazura перезапустилась или закрыла соединение")});
    }

    void deliver(const std::string& line) {
        if (auto frame = DaemonFraming::frame(line); !frame) {
            auto header = DaemonFraming::header(line);
            if (!header || !header->id) return;
            finish(header->id, Problem{tr("служба Davazura ответила непонятно: обновите Vodevov")});
        } else if (frame->response && frame->id) {
            finish(frame->id, std::move(*frame->response));
        } else if (frame->error) {
            finish(frame->id, Problem{frame->error->message, frame->error->code});
        }
    }

    /// Without a number, ends every call that has been written.
    void finish(std::optional<std::uint64_t> id, const Outcome& outcome) {
        state.withLock([&](const State& now) {
            for (const auto& call : now.calls) {
                if (call->id != 0 && id.value_or(call->id) == call->id) call->outcome.complete(outcome);
            }
            // The service is about to close it. A next request on it would hear of that, and not of the reason.
            const auto* problem = std::get_if<Problem>(&outcome);
            if (problem && problem->code == DaemonFrameError::unauthorized) now.channel->close();
        });
    }

    Connector connector;
    LockedBox<State> state;
    std::jthread reader;
};

DaemonSocketTransport::DaemonSocketTransport(Connector connector, TimeLimits limits)
    : timeLimits(std::move(limits)), link(std::make_unique<Link>(std::move(connector))) {}

DaemonSocketTransport::DaemonSocketTransport(const std::string& path, TimeLimits limits)
    : DaemonSocketTransport([path](std::optional<Seconds> limit) { return UnixLineConnection::connect(path, limit); },
                            std::move(limits)) {}

DaemonSocketTransport::~DaemonSocketTransport() {
    link->reset();
    writer.stop();
    link->reset(); // a connect may have been under way
}

Task<HelperResponse> DaemonSocketTransport::send(HelperRequest request) {
    SerialQueue* queue = co_await CurrentQueue{};
    auto call = std::make_shared<Call>(timeLimits(request));
    WorkItem timer = queue->schedule(call->limit, [call] { call->timeOut(); });
    link->add(call);
    writer.async([this, call, request = std::move(request)]() mutable { link->transmit(*call, std::move(request)); });

    Outcome outcome = co_await call->outcome;
    if (const auto* problem = std::get_if<Problem>(&outcome)) throw Failure(problem->description, problem->code);
    co_return std::get<HelperResponse>(std::move(outcome));
}

void DaemonSocketTransport::reset() {
    link->reset();
}

Seconds DaemonSocketTransport::timeout(const HelperRequest& request) {
    return match(
        request, [](const Request::ReplaceAll&) { return 60; }, [](const Request::PrepareUninstall&) { return 60; },
        [](const Request::Probe&) { return 30; }, [](const Request::DisableAll&) { return 30; },
        [](const auto&) { return 20; });
}

std::string DaemonSocketTransport::explain(const Sockets::Failure& failure) {
    switch (failure.code) {
        case EPERM:
        case EACCES: return noAccessMarker() + tr(": добавьте пользователя в группу nimbrel и войдите заново");
        case ENOENT:
        case ECONNREFUSED: return notRunningMarker() + " (sudo systemctl start nimbrel-daemon)";
        case ETIMEDOUT:
            return tr(
                "служба Davazura не принимает соединения (перегружена или зависла): sudo systemctl restart "
                "nimbrel-daemon");
        default: return tr("не удалось подключиться к службе Davazura: %@", failure);
    }
}

std::string DaemonSocketTransport::notRunningMarker() {
    return tr("служба Davazura не запущена");
}

std::string DaemonSocketTransport::noAccessMarker() {
    return tr("нет доступа к службе Davazura");
}

std::set<std::string> DaemonSocketTransport::notRunningMarkers() {
    return L10n::variants("служба Davazura не запущена");
}

std::set<std::string> DaemonSocketTransport::noAccessMarkers() {
    return L10n::variants("нет доступа к службе Davazura");
}

} // namespace nimbrel

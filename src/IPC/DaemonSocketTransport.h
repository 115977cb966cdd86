#pragma once

#include <set>

#include "Base/ThreadQueue.h"
#include "IPC/HelperConstants.h"
#include "IPC/HelperTransport.h"
#include "Platform/LineChannel.h"
#include "Platform/Sockets.h"

namespace nimbrel {

/// The application's side of the daemon socket. It keeps one connection, opened on demand, and does all its waiting
/// on threads of its own: the caller's queue only keeps each request's time limit.
class DaemonSocketTransport final : public HelperTransport {
public:
    /// What `send` throws. The text tells the user what to do.
    class Failure : public std::runtime_error {
    public:
        explicit Failure(const std::string& description, std::optional<std::string> refusalCode = std::nullopt)
            : std::runtime_error(description), code(std::move(refusalCode)) {}

        /// That of the service's DaemonFrameError; nothing for the transport's own failures.
        std::optional<std::string> code;
    };

    using Connector = std::function<Sockets::Result<std::shared_ptr<LineChannel>>(std::optional<Seconds>)>;
    using TimeLimits = std::function<Seconds(const HelperRequest&)>;

    explicit DaemonSocketTransport(Connector connector, TimeLimits limits = timeout);
    explicit DaemonSocketTransport(const std::string& path = HelperConstants::socketPath, TimeLimits limits = timeout);
    /// Fails the requests that wait, closes the connection and ends its threads.
    ~DaemonSocketTransport() override;

    Task<HelperResponse> send(HelperRequest request) override;
    /// Closes the connection and fails every request sent so far.
    void reset();

    static Seconds timeout(const HelperRequest& request);
    static std::string explain(const Sockets::Failure& failure);

    /// How the texts for these two situations begin: now, and in every language.
    static std::string notRunningMarker();
    static std::string noAccessMarker();
    static std::set<std::string> notRunningMarkers();
    static std::set<std::string> noAccessMarkers();

private:
    class Link;

    TimeLimits timeLimits;
    std::unique_ptr<Link> link;
    /// Connects and writes, so requests leave whole and in the order of their `send`.
    ThreadQueue writer{"nimbrel.daemon.client-writer"};
};

} // namespace nimbrel

#pragma once

#include <atomic>

#include "Platform/LineChannel.h"
#include "Platform/LineSplitter.h"
#include "Platform/Sockets.h"

namespace nimbrel {

/// A client's connection to a Unix stream socket. One thread may read while another writes, and any may close.
class UnixLineConnection final : public LineChannel {
public:
    /// A listener whose backlog is full is tried again until the time is up; without a limit, it is waited for.
    [[nodiscard]] static Sockets::Result<std::shared_ptr<UnixLineConnection>> connect(
        const std::string& path, std::optional<Seconds> timeout = std::nullopt);

    explicit UnixLineConnection(FileDescriptor connected) : socket(std::move(connected)) {}

    /// Gives a peer that does not read ten seconds.
    bool write(std::string_view line) override { return writeWithin(line, 10); }
    bool writeWithin(std::string_view line, Seconds limit) override;
    /// Lines that have come are still given after the end; an unfinished last one is given as it is.
    std::optional<std::string> readLine(Seconds timeout) override;
    bool isClosed() const override { return closed; }
    /// Wakes a read or a write that is waiting.
    void close() override;

private:
    FileDescriptor socket;
    LineSplitter lines;
    std::atomic<bool> closed = false;
};

class UnixSocketConnector final : public SocketConnecting {
public:
    std::shared_ptr<LineChannel> connect(const std::string& path) override {
        return UnixLineConnection::connect(path).value_or(nullptr);
    }
};

} // namespace nimbrel

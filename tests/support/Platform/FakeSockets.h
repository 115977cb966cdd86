#pragma once

#include <deque>
#include <functional>
#include <map>

#include "Base/Collections.h"
#include "Platform/LineChannel.h"

namespace nimbrel::test {

/// Unix sockets whose peers are functions. Nothing ever waits: a reply is there at once or never.
class FakeSockets final : public SocketConnecting {
public:
    /// Takes the lines written up to an empty one, and gives the lines of the reply.
    using Peer = std::function<std::vector<std::string>(const std::string& request)>;

    std::shared_ptr<LineChannel> connect(const std::string& path) override {
        const Peer* peer = valueAt(listeners, path);
        return peer ? std::make_shared<Channel>(*peer) : nullptr;
    }

    std::map<std::string, Peer> listeners;

private:
    class Channel final : public LineChannel {
    public:
        explicit Channel(Peer other) : peer(std::move(other)) {}

        bool write(std::string_view line) override {
            if (closed) return false;
            request += line;
            if (request.ends_with("\n\n")) {
                for (std::string& each : peer(std::exchange(request, {}))) replies.push_back(std::move(each));
            }
            return true;
        }

        std::optional<std::string> readLine(Seconds) override {
            if (closed || replies.empty()) return std::nullopt;
            std::string line = std::move(replies.front());
            replies.pop_front();
            return line;
        }

        bool isClosed() const override { return closed; }
        void close() override { closed = true; }

    private:
        Peer peer;
        std::string request;
        std::deque<std::string> replies;
        bool closed = false;
    };
};

} // namespace nimbrel::test

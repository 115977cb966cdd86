#pragma once

#include <functional>
#include <thread>

#include "Base/FileDescriptor.h"
#include "Base/LockedBox.h"
#include "Web/HTTPMessage.h"

namespace nimbrel::test {

/// A real HTTP server on a free port of 127.0.0.1. It serves one request at a time, on a thread of its own.
class LoopbackServer {
public:
    /// The request's `url` is its path and query. Without a response the server stalls: it keeps the connection open
    /// and says nothing. A "Content-Length" of the handler's own is kept, so a longer one stalls in mid-body.
    using Handler = std::function<std::optional<HTTPResponse>(const HTTPRequest&)>;

    explicit LoopbackServer(Handler respond);
    ~LoopbackServer();

    /// "http://127.0.0.1:port".
    const std::string& url() const { return address; }
    std::vector<HTTPRequest> requests() const { return received.value(); }

private:
    void serve();

    Handler handler;
    FileDescriptor listener;
    std::string address;
    LockedBox<std::vector<HTTPRequest>> received;
    std::thread thread;
};

} // namespace nimbrel::test

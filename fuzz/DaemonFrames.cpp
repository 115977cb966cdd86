// Whatever bytes a client sends, the service answers in whole frames, and a request that it takes survives being
// written and read again.

#include <cstdlib>

#include "Base/Bytes.h"
#include "IPC/DaemonSessions.h"

namespace {

using namespace nimbrel;

constexpr DaemonSessionLimits limits{16, 64, 5, 300, 2048, 5};

void require(bool holds) {
    if (!holds) std::abort();
}

class Connection final : public DaemonClientConnection {
public:
    // Keeps only a view, so the input has to outlive the connection.
    explicit Connection(std::string_view input) : rest(input) {}

    std::string peerDescription() const override { return "the fuzzer"; }
    uid_t peerUser() const override { return 1000; }

    // Lines already buffered go out first. Otherwise at most 61 more bytes are added and a timeout
    // is reported, so the session also meets lines that arrive in parts: 150 bytes come as 61, 61
    // and 28. Closed is returned only once the buffer yields nothing and the input is used up.
    DaemonReadResult readLine(Seconds) override {
        if (auto result = buffer.next()) return *result;
        if (rest.empty()) return DaemonRead::Closed{};
        std::string_view piece = rest.substr(0, 61);
        buffer.append(piece);
        rest.remove_prefix(piece.size());
        return DaemonRead::Timeout{};
    }

    // The first newline must be the last character, so one write is exactly one frame, and that
    // frame must carry a response or an error.
    void write(std::string line, int, Seconds) override {
        auto frame = DaemonFraming::frame(line);
        require(line.find('\n') == line.size() - 1 && frame && (frame->response || frame->error));
    }

    void closeAfterBadFrames() override {}
    void close() override {}
    bool hasGone() override { return false; }

private:
    std::string_view rest;
    DaemonLineBuffer buffer{limits.maxLineBytes};
};

// Compares the written lines, not the requests: writing, reading and writing again must give the
// same text.
bool handle(HelperRequest request, const HelperReply& reply, const RequestAsker&) {
    std::string line = DaemonFraming::line(DaemonFrame::asking(1, std::move(request)));
    auto again = DaemonFraming::frame(line);
    require(again && DaemonFraming::line(*again) == line);
    reply(Response::Ok{});
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DaemonSessions(limits, handle, [](const std::string&) {}).serve(std::make_shared<Connection>(asText({data, size})));
    return 0;
}

#pragma once

#include "IPC/HelperRequest.h"
#include "IPC/HelperResponse.h"

namespace nimbrel {

/// A refusal by the transport itself, in place of an answer.
struct DaemonFrameError {
    static constexpr const char* frameTooLarge = "frameTooLarge";
    static constexpr const char* badFrame = "badFrame";
    static constexpr const char* unsupportedEnvelope = "unsupportedEnvelope";
    static constexpr const char* busy = "busy";
    static constexpr const char* shuttingDown = "shuttingDown";
    static constexpr const char* unauthorized = "unauthorized";

    std::string code;
    std::string message;

    std::string description() const { return code + ": " + message; }
    bool operator==(const DaemonFrameError&) const = default;
};

/// One message on the daemon socket: a JSON object on a line of its own.
struct DaemonFrame {
    static constexpr std::int64_t envelopeVersion = 1;

    /// The number of the request. Absent only in an error about a line whose number could not be read.
    std::optional<std::uint64_t> id;
    std::optional<std::int64_t> v;
    std::optional<HelperRequest> request;
    std::optional<HelperResponse> response;
    std::optional<DaemonFrameError> error;

    static DaemonFrame asking(std::uint64_t id, HelperRequest request);
    static DaemonFrame answering(std::uint64_t id, HelperResponse response);
    static DaemonFrame refusing(std::optional<std::uint64_t> id, std::string code, std::string message);

    bool operator==(const DaemonFrame&) const = default;
};

namespace DaemonFraming {

inline constexpr std::size_t maxLineBytes = 8 << 20;

struct Header {
    std::optional<std::uint64_t> id;
    std::optional<std::int64_t> v;
    bool operator==(const Header&) const = default;
};

/// With its line break.
std::string line(const DaemonFrame& frame);
/// Nothing when any part of the line cannot be read.
std::optional<DaemonFrame> frame(std::string_view line);
/// Still gives the number of a frame whose payload is of an unknown kind.
std::optional<Header> header(std::string_view line);
/// Both from one parse of the line, which is the costly part.
struct Read {
    std::optional<Header> header;
    std::optional<DaemonFrame> frame;
};
Read read(std::string_view line);

std::string unknownRequestText();
/// For a request that is refused because too many wait.
std::string busyText();

} // namespace DaemonFraming
} // namespace nimbrel

#pragma once

#include "DNS/DNSMessage.h"

namespace nimbrel {

/// A client's query. The forwarder passes it on unread but for its question and its EDNS size.
class DNSQuery {
public:
    struct Question {
        /// Normalized.
        std::string name;
        std::uint16_t type = 0;

        bool operator==(const Question&) const = default;
    };

    /// Replies of this size cross a tunnel without being fragmented.
    static constexpr std::uint16_t ednsLimit = 1232;
    /// The forwarder answers it with 127.0.0.1, which shows that it is alive whatever its upstream does.
    static constexpr std::string_view selfTestName = "self-test.nimbrel.invalid";

    /// Nothing for what deserves no reply: less than a header, a response, or a message without questions.
    static std::optional<DNSQuery> parse(ByteView message);

    /// The first question; nothing when the question section is damaged.
    const std::optional<Question>& question() const { return firstQuestion; }
    /// What goes upstream: the query with its EDNS size lowered to the limit.
    const Bytes& message() const { return bytes; }

    /// Whether this is a response with the query's id and question.
    bool isAnsweredBy(ByteView reply) const;
    /// The reply to a name that the forwarder answers itself.
    std::optional<Bytes> localAnswer() const;
    /// SERVFAIL; nothing when there is no question to echo.
    std::optional<Bytes> serverFailure() const;
    /// FORMERR for a query whose question does not read: a header alone, for there is no question to echo.
    Bytes formatError() const;

private:
    explicit DNSQuery(ByteView message);
    Bytes response(std::uint8_t rcode, ByteView answerRecord = {}) const;

    Bytes bytes;
    std::optional<Question> firstQuestion;
    std::size_t questionEnd = 0;
    /// Whether the questions are whole in themselves, so that a reply that repeats their bytes asks the same.
    bool echoable = false;
};

} // namespace nimbrel

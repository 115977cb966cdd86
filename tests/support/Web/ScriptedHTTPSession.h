#pragma once

#include <deque>

#include "Web/HTTPSession.h"
#include "support/Gate.h"

namespace nimbrel::test {

/// Records the requests and answers them from a script, in order. A request beyond the script gets no connection.
class ScriptedHTTPSession final : public HTTPSession {
public:
    void reply(int status, std::string body = {}, HTTPHeaders headers = {}) {
        script.emplace_back(HTTPResponse{status, std::move(body), std::move(headers)});
    }
    void fail(const std::string& description) { script.emplace_back(HTTPError(description)); }

    Task<HTTPResponse> send(HTTPRequest request) override;

    std::vector<HTTPRequest> requests;
    /// Holds back the replies.
    Gate gate;

private:
    std::deque<std::variant<HTTPResponse, HTTPError>> script;
};

} // namespace nimbrel::test

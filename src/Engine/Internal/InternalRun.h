#pragma once

#include "Engine/InternalSession.h"
#include "Engine/SessionControl.h"

namespace nimbrel {

/// One run of openfortivpn, from its launch to a connected session and on to its end. All that it learns is kept in
/// the session's record, so an instance lives for one step only.
class InternalRun {
public:
    InternalRun(EngineContext& context, InternalSession& record)
        : engine(context), session(record), control(context, record) {}

    /// The gateway is routed already. Throws when the program cannot be started.
    void launch(const std::string& password);

private:
    void read(const std::string& line);
    void handle(const FortiLogEvent& event);
    void noteError(const std::string& error);
    void loginRefused(bool wantsToken);
    void certificateRefused(const FortiCertificate& certificate);

    void awaitInterface();
    bool installRoutes();
    void setUpDNS();
    void markConnected();

    void tunnelWentDown();
    void ended(int status);

    EngineContext& engine;
    InternalSession& session;
    SessionControl control;
};

} // namespace nimbrel

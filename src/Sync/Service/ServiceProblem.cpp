#include "Sync/Service/ServiceProblem.h"

#include "IPC/HelperCoding.h"
#include "Localization/L10n.h"

namespace nimbrel {
namespace {

/// What every caller of the service reads.
struct ProblemBody {
    std::optional<std::string> error;
    std::optional<std::string> message;
};
BOOST_DESCRIBE_STRUCT(ProblemBody, (), (error, message))

/// The sync service's record also names its revision; only there can a mistyped one spoil the whole record.
struct RevisionProblemBody {
    std::optional<std::string> error;
    std::optional<std::string> message;
    std::optional<std::int64_t> revision;
};
BOOST_DESCRIBE_STRUCT(RevisionProblemBody, (), (error, message, revision))

} // namespace

ServiceProblem::ServiceProblem(const HTTPResponse& reply) : status(reply.status) {
    auto body = HelperCoding::tryDecode<ProblemBody>(reply.body).value_or(ProblemBody{});
    code = body.error.value_or("");
    message = body.message.value_or(tr("Сайт ответил ошибкой %@", status));
}

ServiceProblem ServiceProblem::withRevision(const HTTPResponse& reply) {
    auto body = HelperCoding::tryDecode<RevisionProblemBody>(reply.body).value_or(RevisionProblemBody{});
    ServiceProblem problem(HTTPResponse{.status = reply.status});
    if (body.error) problem.code = *body.error;
    if (body.message) problem.message = *body.message;
    problem.revision = body.revision.value_or(0);
    return problem;
}

bool ServiceProblem::isSignedOut() const {
    return (status == 403 && code == "no_account") || (status == 404 && code == "unknown_device");
}

} // namespace nimbrel

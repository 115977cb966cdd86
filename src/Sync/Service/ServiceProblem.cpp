#include "Sync/Service/ServiceProblem.h"

#include "IPC/HelperCoding.h"
#include "Localization/L10n.h"

namespace nimbrel {
namespace {

struct ProblemBody {
    std::optional<std::string> error;
    std::optional<std::string> message;
    std::optional<std::int64_t> revision;
};
BOOST_DESCRIBE_STRUCT(ProblemBody, (), (error, message, revision))

} // namespace

ServiceProblem::ServiceProblem(const HTTPResponse& reply) : status(reply.status) {
    auto body = HelperCoding::tryDecode<ProblemBody>(reply.body).value_or(ProblemBody{});
    code = body.error.value_or("");
    message = body.message.value_or(tr("Сайт ответил ошибкой %@", status));
    revision = body.revision.value_or(0);
}

bool ServiceProblem::isSignedOut() const {
    return (status == 403 && code == "no_account") || (status == 404 && code == "unknown_device");
}

} // namespace nimbrel

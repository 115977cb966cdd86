#include "Helper/ServingPriority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace nimbrel {
namespace {

void setOwnNice(int nice) {
    // Without the right to raise it again, the thread stays behind: it only serves users other than root then.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice);
}

} // namespace

ServingPriority::ServingPriority(uid_t user) : lowered(user != 0) {
    if (lowered) setOwnNice(othersNice);
}

ServingPriority::~ServingPriority() {
    if (lowered) setOwnNice(0);
}

} // namespace nimbrel

#include "Helper/HelperPools.h"

namespace nimbrel {

HelperPools makeHelperPools() {
    return HelperPools::shared();
}

} // namespace nimbrel

// Checking and composing a direct list must grow with its length, not with the square of it.

#include <malloc.h>

#include <ctime>

#include "DirectSets/DirectListComposer.h"
#include "Figures.h"
#include "Validation/ConfigurationValidator.h"

using namespace nimbrel;
using namespace nimbrel::bench;

namespace {

/// Processor time, starting without spare memory. Otherwise only the longer run would pay for fresh pages, and on a
/// busy machine for waiting its turn.
template <class Work>
double coldMilliseconds(Work work) {
    ::malloc_trim(0);
    std::clock_t start = std::clock();
    work();
    return 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

/// Distinct networks in no order, as a catalog has them, beside a profile whose claims grow with the list.
NimbrelConfiguration withFlatList(std::uint32_t networks, std::uint32_t domains) {
    NimbrelConfiguration configuration;
    InternalProfile office{.id = UUID::random(), .name = "Office", .host = "198.51.100.1", .username = "alice"};
    for (std::uint32_t n = 0; n < networks; ++n) {
        IPv4Address scattered((32U << 24) + (n * 2654435761U % (1U << 21) << 8));
        configuration.directList.addresses.push_back(IPv4Network::containing(scattered, 24).description());
        if (n % 20 == 0) office.addresses.push_back(IPv4Address((10U << 24) + n).description());
    }
    for (std::uint32_t n = 0; n < domains; ++n)
        configuration.directList.domains.push_back(fmt::format("site{}.example", n));
    configuration.profiles = {office};
    return configuration;
}

double validating(const NimbrelConfiguration& configuration) {
    return coldMilliseconds([&] {
        if (!ConfigurationValidator::validate(configuration).empty()) throw std::logic_error("the sample is not valid");
    });
}

double composing(const NimbrelConfiguration& flat) {
    NimbrelConfiguration withSet = flat.foldingLegacyDirectList().value();
    return coldMilliseconds([&] {
        if (DirectListComposer::compose(withSet) != flat.directList) throw std::logic_error("entries were lost");
    });
}

void compare(std::string_view what, double (*milliseconds)(const NimbrelConfiguration&)) {
    auto measure = [&](const NimbrelConfiguration& sample) { return median(21, [&] { return milliseconds(sample); }); };
    report({what, measure(withFlatList(20000, 5000)), "a quarter of it", measure(withFlatList(5000, 1250)), "ms",
            Bound::atMost, 6});
}

} // namespace

int main() {
    compare("Validating 20,000 networks and 5,000 domains", validating);
    compare("Composing 20,000 networks and 5,000 domains", composing);
}

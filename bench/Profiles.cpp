// Applying a configuration of many profiles must grow with their number: each is checked against all the others.

#include <malloc.h>

#include "Engine/StoredState.h"
#include "Figures.h"
#include "Validation/ConfigurationValidator.h"
#include "support/Engine/EngineFixture.h"

using namespace nimbrel;
using namespace nimbrel::test;

namespace {

constexpr int rounds = 5;

void require(bool condition) {
    if (!condition) throw std::logic_error("the measured work was not done");
}

/// Each with a gateway, two networks and a domain of its own, as a large company's offices have them.
NimbrelConfiguration withProfiles(std::uint32_t count) {
    NimbrelConfiguration configuration;
    for (std::uint32_t number = 0; number < count; ++number) {
        InternalProfile office{.id = UUID::random(),
                               .name = fmt::format("Office {}", number),
                               .host = IPv4Address((198U << 24) + number).description(),
                               .username = "alice"};
        office.addresses = {IPv4Network::containing(IPv4Address((10U << 24) + (number << 8)), 24).description(),
                            IPv4Network::containing(IPv4Address((100U << 24) + (number << 8)), 24).description()};
        office.domains = {fmt::format("office{}.corp.example", number)};
        configuration.profiles.push_back(std::move(office));
    }
    return configuration;
}

struct StartedEngine : EngineFixture {
    StartedEngine() { start(); }
    void TestBody() override {}

    /// Validation, the digest, the state file and the snapshot.
    Seconds apply(const NimbrelConfiguration& configuration) {
        Request::ApplyConfiguration request{configuration};
        Seconds time = bench::timed([&] { require(refusal(std::move(request)).empty()); });
        require(inside().state.configuration().profiles.size() == configuration.profiles.size());
        return time;
    }
};

Seconds applyProfiles(std::uint32_t count) {
    NimbrelConfiguration configuration = withProfiles(count);
    ::malloc_trim(0);
    return StartedEngine().apply(configuration);
}

Seconds validateProfiles(std::uint32_t count) {
    NimbrelConfiguration configuration = withProfiles(count);
    ::malloc_trim(0);
    return bench::timed([&] { require(ConfigurationValidator::validate(configuration).empty()); });
}

/// The two sizes take turns, so that a busy moment of the machine hits both.
void compare(std::string_view what, Seconds (*measure)(std::uint32_t), double target) {
    std::vector<Seconds> small;
    double large = bench::median(rounds, [&] {
        small.push_back(measure(5'000));
        return measure(20'000);
    });
    double reference = bench::median(rounds, [each = small.begin()]() mutable { return *each++; });
    bench::report({what, large * 1000, "with 5,000", reference * 1000, "ms", bench::Bound::atMost, target});
}

} // namespace

int main() {
    compare("Applying a configuration with 20,000 profiles", applyProfiles, 4.5);
    compare("Validating 20,000 profiles", validateProfiles, 6);
}

#include "Engine/Direct/DirectRecords.h"

#include <gmock/gmock.h>

#include "support/Values.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Status = DNSLookup::Status;

class DirectRecordsTest : public testing::Test {
protected:
    /// Kept for 600 s, and due after 30.
    void observe(const std::string& name, const DomainName& zone, std::vector<IPv4Address> addresses,
                 Seconds time = 0) {
        records.seen(domain(name), zone, {time}).recordObserved(addresses, 60, {time});
    }
    void lookUp(const std::string& name, Status status, Seconds time) {
        records.recordLookups({{domain(name), {.name = name, .status = status}}}, listed, {time});
    }

    const DomainName shop = domain("shop.example");
    const DomainName bank = domain("bank.example");
    const std::vector<DomainName> listed{shop, bank};
    DirectRecords records;
};

TEST_F(DirectRecordsTest, ListsAddressesInAFixedOrderAndByDomain) {
    auto at = [](std::uint8_t last) { return IPv4Address(45, 0, 0, last); };
    observe("z.bank.example", bank, {at(1), at(7)});
    observe("a.bank.example", bank, {at(2)});
    observe("bank.example", bank, {at(9), at(7)});
    observe("shop.example", shop, {at(9), at(8)});
    observe("a.gone.example", domain("gone.example"), {at(3)});

    EXPECT_THAT(records.addresses(listed), ElementsAre(at(8), at(9), at(7), at(2), at(1)));
    EXPECT_EQ(records.statuses({shop, domain("new.example"), bank}),
              (std::vector<DomainStatus>{
                  {"shop.example", {at(8), at(9)}}, {"new.example"}, {"bank.example", {at(1), at(2), at(7), at(9)}}}));

    records.dropUnlisted({shop});
    EXPECT_THAT(records.addresses(listed), ElementsAre(at(8), at(9)));
}

TEST_F(DirectRecordsTest, AStatusShowsTheLastFailureUntilAnAnswerComes) {
    lookUp("shop.example", Status::timeout, 0);
    lookUp("bank.example", Status::nxdomain, 0);
    lookUp("forgotten.shop.example", Status::ok, 0);
    EXPECT_EQ(records.statuses(listed),
              (std::vector<DomainStatus>{{"shop.example", {}, "DNS физической сети не ответил"},
                                         {"bank.example", {}, "имя не найдено"}}));
    EXPECT_THAT(records.subdomains, IsEmpty());

    observe("shop.example", shop, {ip("45.0.0.1")});
    EXPECT_EQ(records.statuses(listed)[0].problem, std::nullopt);
}

TEST_F(DirectRecordsTest, APassTakesTheDueDomainsAndThe24SubdomainsThatWaitedLongest) {
    observe("shop.example", shop, {ip("45.0.0.1")}, 3590);
    observe("idle.shop.example", shop, {ip("45.0.0.1")}, 0);
    observe("fresh.shop.example", shop, {ip("45.0.0.1")}, 3590);
    EXPECT_THAT(records.due(listed, Refresh::whenDue, {3600}), ElementsAre(bank));
    EXPECT_THAT(records.due(listed, Refresh::now, {3600}), ElementsAre(shop, bank, domain("fresh.shop.example")));

    for (int number = 10; number < 35; ++number) observe(fmt::format("n{}.shop.example", number), shop, {}, 100);
    observe("z.shop.example", shop, {}, 99);
    auto due = records.due(listed, Refresh::whenDue, {3600});
    ASSERT_EQ(due.size(), 25U);
    EXPECT_EQ(due[1], domain("z.shop.example"));
    EXPECT_EQ(due.back(), domain("n32.shop.example"));
}

TEST_F(DirectRecordsTest, ForgetsASubdomainOnlyOnceItsAddressesHaveExpired) {
    observe("gone.shop.example", shop, {ip("45.0.0.1")});
    observe("idle.shop.example", shop, {ip("45.0.0.2")});
    records.seen(domain("lasting.shop.example"), shop, {0}).recordObserved({ip("45.0.0.3")}, 86400, {0});

    lookUp("gone.shop.example", Status::nxdomain, 599);
    records.forgetIdleSubdomains({3599});
    EXPECT_EQ(records.subdomains.size(), 3U);
    lookUp("gone.shop.example", Status::nxdomain, 600);
    EXPECT_EQ(records.subdomains.size(), 2U);
    records.forgetIdleSubdomains({3600});
    EXPECT_THAT(records.addresses(listed), ElementsAre(ip("45.0.0.3")));
}

} // namespace
} // namespace nimbrel::test

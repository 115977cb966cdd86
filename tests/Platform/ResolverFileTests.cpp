#include "Platform/ResolverFile.h"

#include <gmock/gmock.h>

#include <filesystem>

#include "Platform/LocalFileStore.h"
#include "Platform/ResolverDirectorySplitDNS.h"
#include "support/TemporaryDirectory.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

TEST(ResolverFile, IsOursOnlyWithTheMarkerOnItsFirstLine) {
    const std::string marker = "# Managed by Nimbrel";
    const std::string profile = "(profile " + uuid(1).description();
    const std::pair<std::string, ResolverFile::Parsed> cases[] = {
        {"\r\n  " + marker + profile + ")\r\nnameserver\t10.0.0.1 x\r\n",
         {true, ResolverOwner::profile(uuid(1)), {ip("10.0.0.1")}}},
        {marker + profile + ") (direct)", {true, ResolverOwner::directList()}},
        {marker + profile + "\n)", {true}},
        {marker + " (profile 1)\nnameserver\nnameserver 10.0.0.300\nNameserver 10.0.0.1", {true}},
        {"nameserver 10.0.0.2\n" + marker + " (direct)", {false, std::nullopt, {ip("10.0.0.2")}}},
        {"# managed by Nimbrel (direct)", {}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ResolverFile::parse(text), expected) << text;
}

class ResolverDirectory : public testing::Test {
protected:
    TemporaryDirectory root;
    ResolverDirectorySplitDNS splitDNS{std::make_shared<LocalFileStore>(), root / "resolver"};
    SplitDNSEntry entry{domain("corp.example"), {ip("10.0.0.2"), ip("10.0.0.1")}, ResolverOwner::profile(uuid(10))};
};

TEST_F(ResolverDirectory, WritesRecognisesAndRemovesItsFile) {
    splitDNS.prepare();
    splitDNS.apply(entry);
    std::string path = root / "resolver/corp.example";
    EXPECT_EQ(readFile(path),
              "# Managed by Nimbrel (profile 00000000-0000-0000-0000-00000000000A). "
              "Do not edit: rewritten by nimbrel-helper.\n"
              "nameserver 10.0.0.2\nnameserver 10.0.0.1\nsearch_order 1\ntimeout 2\n");
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0644));
    EXPECT_TRUE(splitDNS.matches(entry, splitDNS.state(entry.domain)));
    std::ranges::reverse(entry.nameservers);
    EXPECT_FALSE(splitDNS.matches(entry, splitDNS.state(entry.domain)));

    splitDNS.remove(entry.domain);
    EXPECT_EQ(splitDNS.state(entry.domain), SplitDNSState(SplitDNS::Absent{}));
}

TEST_F(ResolverDirectory, OtherProgramsFilesAreForeignEvenWhenTheyCannotBeRead) {
    writeFile(root / "resolver/plain.example", "nameserver 10.0.0.9\n");
    writeFile(root / "resolver/latin1.example", "# r\xE9seau\nnameserver 10.0.0.9\n");
    writeFile(root / "resolver/directory.example/file", "");
    std::filesystem::create_symlink("unmounted/file", root / "resolver/link.example");
    writeFile(root / "resolver/.corp.example.tmp", ResolverFile{}.render());
    entry.owner = ResolverOwner::directList();
    splitDNS.apply(entry);

    for (auto name : {"plain.example", "latin1.example", "directory.example", "link.example"}) {
        EXPECT_EQ(splitDNS.state(domain(name)), SplitDNSState(SplitDNS::Foreign{})) << name;
    }
    EXPECT_THAT(splitDNS.ourDomains(), testing::ElementsAre(entry.domain));
    EXPECT_TRUE(splitDNS.matches(entry, splitDNS.state(entry.domain)));
}

TEST_F(ResolverDirectory, AFileOfOursNamedInCapitalsIsFoundAndRemoved) {
    splitDNS.prepare();
    writeFile(root / "resolver/Corp.EXAMPLE", ResolverFile{entry.nameservers, entry.owner}.render());
    writeFile(root / "resolver/Other.Example", "nameserver 10.0.0.9\n");
    writeFile(root / "resolver/other.example", ResolverFile{entry.nameservers, entry.owner}.render());
    EXPECT_THAT(splitDNS.ourDomains(), testing::ElementsAre(domain("corp.example"), domain("other.example")));

    for (const DomainName& name : splitDNS.ourDomains()) splitDNS.remove(name);
    EXPECT_THAT(splitDNS.ourDomains(), testing::IsEmpty());
    EXPECT_EQ(readFile(root / "resolver/Other.Example"), "nameserver 10.0.0.9\n");
}

TEST_F(ResolverDirectory, ABlockedDirectoryFailsTheWriteNotThePreparation) {
    writeFile(root / "resolver", "");
    splitDNS.prepare();
    EXPECT_THROW(splitDNS.apply(entry), FileStoreError);
}

} // namespace
} // namespace nimbrel::test

#pragma once

#include <map>

#include "Platform/FileStoring.h"
#include "Platform/SplitDNSManaging.h"

namespace nimbrel {

/// Split DNS as one file for each domain, which macOS reads from /etc/resolver. It keeps no state of its own but the
/// spellings that its last listing found, so it also finds what an earlier run left. Whether a foreign file may be
/// replaced or removed is the caller's decision.
class ResolverDirectorySplitDNS : public SplitDNSManaging {
public:
    ResolverDirectorySplitDNS(std::shared_ptr<FileStoring> store, std::string resolverDirectory)
        : files(std::move(store)), directory(std::move(resolverDirectory)) {}

    void prepare() override;
    SplitDNSState state(const DomainName& domain) override;
    void apply(const SplitDNSEntry& entry) override;
    void remove(const DomainName& domain) override;
    std::vector<DomainName> ourDomains() override;
    std::string location(const DomainName& domain) const override;

private:
    std::string path(const DomainName& domain) const { return directory + "/" + domain.value(); }
    /// Whether the file of this name, as the directory lists it, is ours.
    bool isOurs(const std::string& name);

    std::shared_ptr<FileStoring> files;
    std::string directory;
    /// The files of ours that the last listing found under a name with capitals, by their domain.
    std::map<DomainName, std::vector<std::string>> otherSpellings;
};

} // namespace nimbrel

#include "Platform/ResolverDirectorySplitDNS.h"

#include <map>
#include <set>

#include "Platform/ResolverFile.h"

namespace nimbrel {

void ResolverDirectorySplitDNS::prepare() {
    try {
        files->ensureDirectory(directory, 0755);
    } catch (const FileStoreError&) {
        // Writing a file will fail too, and that is reported.
    }
}

SplitDNSState ResolverDirectorySplitDNS::state(const DomainName& domain) {
    auto text = files->read(path(domain));
    // A file that cannot be read is still somebody's, and ours can always be read.
    if (!text && !files->exists(path(domain))) return SplitDNS::Absent{};
    auto parsed = ResolverFile::parse(text.value_or(""));
    if (!parsed.isOurs) return SplitDNS::Foreign{};
    return SplitDNS::Ours{parsed.owner, std::move(parsed.nameservers)};
}

void ResolverDirectorySplitDNS::apply(const SplitDNSEntry& entry) {
    files->write(path(entry.domain), ResolverFile{entry.nameservers, entry.owner}.render(), 0644);
}

void ResolverDirectorySplitDNS::remove(const DomainName& domain) {
    files->remove(path(domain));
    // A file system that tells case apart may hold an earlier file of ours under another spelling.
    if (auto spelled = otherSpellings.extract(domain)) {
        for (const std::string& name : spelled.mapped()) files->remove(directory + "/" + name);
    }
}

std::vector<DomainName> ResolverDirectorySplitDNS::ourDomains() {
    std::set<DomainName> domains;
    otherSpellings.clear();
    for (const std::string& name : files->list(directory)) {
        // Read under the name as listed: where case matters, the lower-cased name is another file.
        auto domain = DomainName::parse(name);
        if (!domain || !isOurs(name)) continue;
        domains.insert(*domain);
        if (name != domain->value()) otherSpellings[*domain].push_back(name);
    }
    return {domains.begin(), domains.end()};
}

bool ResolverDirectorySplitDNS::isOurs(const std::string& name) {
    return ResolverFile::parse(files->read(directory + "/" + name).value_or("")).isOurs;
}

std::string ResolverDirectorySplitDNS::location(const DomainName& domain) const {
    return path(domain);
}

} // namespace nimbrel

#include "Helper/ClientUser.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <limits>
#include <vector>

#include "Base/Collections.h"
#include "Base/Text.h"
#include "Helper/FileAccess.h"

namespace nimbrel::ClientUser {
namespace {

/// An entry of the user or the group database, with the room that its texts point into.
template <class Entry>
class Lookup {
public:
    template <class Key>
    Lookup(int (*find)(Key, Entry*, char*, std::size_t, Entry**), std::type_identity_t<Key> key) {
        while (find(key, &entry, room.data(), room.size(), &found) == ERANGE) room.resize(room.size() * 2);
    }
    Lookup(const Lookup&) = delete;

    explicit operator bool() const { return found != nullptr; }
    const Entry* operator->() const { return found; }

private:
    std::vector<char> room = std::vector<char>(4096);
    Entry entry{};
    Entry* found = nullptr;
};

} // namespace

std::optional<uid_t> installer(const std::string& path) {
    auto number = Text::parseInteger(Text::trimWhitespace(RootFile::read(path).value_or("")));
    // The highest value is not a user: it means "leave the owner as it is".
    if (!number || *number < 0 || *number >= std::numeric_limits<uid_t>::max()) return std::nullopt;
    return static_cast<uid_t>(*number);
}

std::optional<gid_t> adminGroup() {
    Lookup<group> admins(::getgrnam_r, "nimbrel");
    return admins ? std::optional(admins->gr_gid) : std::nullopt;
}

bool isAdmin(uid_t user) {
    Lookup<passwd> account(::getpwuid_r, user);
    auto admins = adminGroup();
    if (!account || !admins) return false;

    int count = 256;
    std::vector<gid_t> groups(count);
    if (::getgrouplist(account->pw_name, account->pw_gid, groups.data(), &count) < 0) return false;
    groups.resize(count);
    return contains(groups, *admins);
}

std::optional<std::string> name(uid_t user) {
    Lookup<passwd> account(::getpwuid_r, user);
    return account ? std::optional<std::string>(account->pw_name) : std::nullopt;
}

} // namespace nimbrel::ClientUser

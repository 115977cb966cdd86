#pragma once

// Profiles and exits are merged by one set of rules. These are the ways in which they differ.

#include "Sync/Merge/MergeState.h"
#include "Sync/SyncDocument.h"

namespace nimbrel {

struct SyncedProfiles {
    using Item = InternalProfile;
    using Secrets = InternalSecrets;
    using Record = SyncProfileRecord;

    static constexpr ProfileKind kind = ProfileKind::internal;
    static constexpr auto items = &NimbrelConfiguration::profiles;
    static constexpr auto optedIn = &ICloudSyncBook::profiles;
    static constexpr auto secrets = &SecretsBundle::internals;
    static constexpr auto records = &SyncDocument::profiles;

    static Record record(const Item& item, const Secrets& own) {
        return {.id = item.id, .profile = ConfigurationValidator::normalized(item), .password = own.password};
    }
    static Record cleaned(const Record& remote) { return remote; }

    /// Uploading a profile whose password this computer has lost would take the password from all the others.
    static bool isHeldBack(const Secrets& own) { return own.password.empty(); }

    static Item adoptedItem(const Record& remote, const Item* /*local*/) { return *remote.profile; }
    static Secrets adoptedSecrets(const Record& remote, const Secrets& /*own*/) {
        return {remote.password.value_or("")};
    }

    static ValidationIssues issues(const Item& item, const Secrets& adopted, const NimbrelConfiguration& in) {
        return ConfigurationValidator::validate(item, adopted, /*hasStoredPassword=*/false, in);
    }
};

/// An exit's tunnel address and private key stay on their computer.
struct SyncedExits {
    using Item = ExitProfile;
    using Secrets = ExitSecrets;
    using Record = SyncExitRecord;

    static constexpr ProfileKind kind = ProfileKind::exit;
    static constexpr auto items = &NimbrelConfiguration::exits;
    static constexpr auto optedIn = &ICloudSyncBook::exits;
    static constexpr auto secrets = &SecretsBundle::exits;
    static constexpr auto records = &SyncDocument::exits;
    /// Of an exit that is new to this computer.
    static constexpr std::string_view firstTunnelAddress = "10.66.66.2/32";

    static Record record(const Item& item, const Secrets& own) {
        return cleaned(
            {.id = item.id, .profile = ConfigurationValidator::normalized(item), .presharedKey = own.presharedKey});
    }
    static Record cleaned(const Record& remote) { return remote.cleaned(); }

    static bool isHeldBack(const Secrets& /*own*/) { return false; }

    static Item adoptedItem(const Record& remote, const Item* local) {
        Item item = ConfigurationValidator::normalized(*remote.profile);
        item.tunnelAddress = local ? ConfigurationValidator::normalized(*local).tunnelAddress : "";
        if (item.tunnelAddress.empty()) item.tunnelAddress = firstTunnelAddress;
        return item;
    }
    static Secrets adoptedSecrets(const Record& remote, const Secrets& own) {
        return {own.privateKey, remote.presharedKey.value_or("")};
    }

    /// A new exit has no private key until this computer is added to its server.
    static ValidationIssues issues(const Item& item, const Secrets& adopted, const NimbrelConfiguration& in) {
        return ConfigurationValidator::validate(item, adopted, /*hasStoredPrivateKey=*/adopted.privateKey.empty(), in);
    }
};

} // namespace nimbrel

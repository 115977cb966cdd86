#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Base/Collections.h"
#include "Base/Queue.h"

// What the helper needs of the System Configuration framework of macOS.

namespace nimbrel {

/// A property list, one level deep.
struct Properties {
    using Value = std::variant<std::int64_t, std::string, std::vector<std::string>>;

    /// A value of another type counts as missing.
    template <class T>
    std::optional<T> get(const std::string& key) const {
        const T* value = std::get_if<T>(valueAt(values, key));
        return value ? std::optional(*value) : std::nullopt;
    }
    std::optional<std::string> text(const std::string& key) const { return get<std::string>(key); }
    std::vector<std::string> list(const std::string& key) const {
        return get<std::vector<std::string>>(key).value_or(std::vector<std::string>());
    }
    bool isOn(const std::string& key) const { return get<std::int64_t>(key).value_or(0) != 0; }

    std::map<std::string, Value> values;
};

/// A handle on the live state of the network.
class DynamicStore {
public:
    virtual ~DynamicStore() = default;

    /// Empty for a key that is missing.
    virtual Properties properties(const std::string& key) = 0;
    /// The keys that match a regular expression.
    virtual std::vector<std::string> keys(const std::string& pattern) = 0;
    /// For as long as the handle lives, puts `onChange` on the queue whenever a key that matches has changed.
    virtual void watch(const std::vector<std::string>& patterns, SerialQueue& queue, Job onChange) = 0;
};

/// A handle on the stored network settings. Its changes are its own until they are committed.
class NetworkPreferences {
public:
    enum class ProtocolType { dns, ipv6, proxies };

    struct Protocol {
        bool enabled = true;
        Properties configuration;
    };

    struct Service {
        std::string id;
        std::string name;
        std::string device;
        std::map<ProtocolType, Protocol> protocols;
    };

    virtual ~NetworkPreferences() = default;

    /// The services of the current location; nothing when there is none.
    virtual std::optional<std::vector<Service>> currentSet() = 0;
    /// Adds the protocol when the service lacks it.
    virtual bool setProtocol(const std::string& serviceID, ProtocolType type, const Protocol& protocol) = 0;
    /// Waits for other editors.
    virtual bool lock() = 0;
    virtual void unlock() = 0;
    /// Fails when someone else has committed since this handle first read.
    virtual bool commit() = 0;
    virtual bool apply() = 0;
};

class SystemConfiguration {
public:
    virtual ~SystemConfiguration() = default;

    /// Null when the system refuses a handle.
    virtual std::unique_ptr<DynamicStore> openStore(const std::string& client) = 0;
    virtual std::unique_ptr<NetworkPreferences> openPreferences(const std::string& client) = 0;
    /// The proxy settings in force on the machine.
    virtual std::optional<Properties> effectiveProxies() = 0;
};

} // namespace nimbrel

#pragma once

#include <functional>
#include <stdexcept>

#include "Presentation/ExitDraft.h"

namespace nimbrel {

/// Makes a new WireGuard private key, in base64.
using KeyGenerator = std::function<std::string()>;

/// An exit as it was pasted: our own settings code, or a WireGuard client configuration in the wg-quick form.
struct ExitImport {
    /// Its text never quotes a key.
    class ParseError : public std::runtime_error {
    public:
        enum class Kind { unsupportedVersion, invalid, empty, unrecognized };

        static ParseError unsupportedVersion(std::int64_t version);
        static ParseError invalid(const std::vector<std::string>& problems);
        static ParseError empty();
        static ParseError unrecognized();

        /// In the current language. The problems of `invalid` stay in the language that they were found in, as
        /// `what()` keeps the language of the moment the error was made.
        std::string description() const;

        Kind kind;

        /// By kind and values, whatever the language that each was made in.
        bool operator==(const ParseError& other) const {
            return kind == other.kind && version == other.version &&
                   (kind != Kind::invalid || std::string_view(what()) == other.what());
        }

    private:
        ParseError(Kind fault, std::int64_t number, const std::string& problems);
        static std::string rendered(Kind fault, std::int64_t number);

        /// Of `unsupportedVersion`.
        std::int64_t version;
    };

    static constexpr int defaultMTU = 1360;

    std::string endpointHost;
    std::int64_t endpointPort = 0;
    std::string serverPublicKey;
    /// Without one, the draft gets a new key.
    std::optional<std::string> clientPrivateKey;
    std::string presharedKey;
    /// Inside the tunnel, without a prefix length.
    std::string address;
    std::vector<std::string> dnsServers;
    std::int64_t mtu = defaultMTU;
    bool masked = false;
    /// Networks that the code asks to keep away from the exit.
    std::vector<std::string> excludedRoutes;
    std::string name;

    /// Gives a record without problems, or throws `ParseError`.
    static ExitImport parse(std::string_view pasted);

    std::vector<std::string> problems() const;
    /// Checks nothing. `newName` replaces the record's own.
    ExitDraft makeDraft(const std::optional<std::string>& newName, const KeyGenerator& generateKey) const;

    bool operator==(const ExitImport&) const = default;

private:
    static ExitImport parseJSON(std::string_view text);
    static ExitImport parseWGQuick(std::string_view text);
};

} // namespace nimbrel

#include <gmock/gmock.h>

#include "Backends/LinuxFortiBackend.h"
#include "Base/Collections.h"
#include "Parsing/OpenFortiVPNOutputParser.h"
#include "support/Models/Samples.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using Events = std::vector<FortiLogEvent>;

Events eventsOf(const std::string& output) {
    OpenFortiVPNOutputParser parser;
    Events events;
    for (const std::string& line : Text::split(output, '\n')) append(events, parser.parse(line));
    return events;
}

std::string certificateBlock(const std::string& subjectLine) {
    return "ERROR:  Gateway certificate validation failed, and the certificate digest is not in the local whitelist.\n"
           "ERROR:      --trusted-cert " +
           sampleFingerprint() +
           "\n"
           "ERROR:  or add this line to your configuration file:\n"
           "ERROR:  Gateway certificate:\n"
           "ERROR:      subject:\n"
           "ERROR:          " +
           subjectLine +
           "\n"
           "ERROR:          CN=vpn.example\n"
           "ERROR:      issuer:\n"
           "ERROR:          CN=Acme CA\n"
           "ERROR:      sha256 digest:\n"
           "ERROR:          " +
           sampleFingerprint() +
           "\n"
           "INFO:   Closed connection to gateway.\n";
}

OpenFortiVPNBackend macBackend(std::optional<bool> acceptRemote = std::nullopt, bool explainsPPP = false) {
    return {"/bin/openfortivpn", "/etc/ssl/cert.pem", [acceptRemote] { return acceptRemote; }, explainsPPP};
}

TEST(OpenFortiVPNOutput, TellsTheLifeOfATunnel) {
    const std::string hangUp = "pppd: The link was terminated by the modem hanging up.";
    EXPECT_EQ(
        eventsOf("VPN account password: INFO:   Got addresses: [10.20.0.2], ns [10.20.0.1, 0.0.0.0], ns_suffix "
                 "[corp.example]\n"
                 "INFO:   Negotiation complete.\n"
                 "INFO:   Interface ppp0 is UP.\n"
                 "INFO:   Tunnel is up and running.\n"
                 "INFO:   Cancelling threads...\n"
                 "ERROR:  " +
                 hangUp),
        (Events{FortiAddresses{ip("10.20.0.2"), {ip("10.20.0.1")}, "corp.example"}, FortiEvent::InterfaceUp{"ppp0"},
                FortiEvent::TunnelUp{}, FortiEvent::TunnelDown{}, FortiConnectionLoss{hangUp}}));
}

TEST(OpenFortiVPNOutput, TellsFailuresApart) {
    using enum FortiConnectionLoss::Kind;
    const std::string refused = "ERROR:  Could not authenticate to gateway. Please check the password.";
    const std::string noTunnel = "Could not authenticate to the gateway. Please make sure tunnel mode is allowed";
    const std::string noEcho = "pppd: The link was terminated because the peer is not responding to echo requests.";
    const std::vector<std::pair<std::string, Events>> cases{
        {refused, {FortiEvent::AuthenticationFailed{}}},
        {"Two-factor authentication token: ERROR:  No token specified\n" + refused,
         {FortiEvent::AuthenticationFailed{true}}},
        {"ERROR:  " + noTunnel, {FortiEvent::Error{noTunnel}}},
        {"ERROR:  " + noEcho, {FortiConnectionLoss{noEcho, network}}},
        {"ERROR:  pppd: terminated by signal: Killed",
         {FortiConnectionLoss{"pppd: terminated by signal: Killed", local}}},
        {"INFO:   pppd: The link was terminated by the modem hanging up.", {}},
        {"INFO:   Got addresses: [", {FortiAddresses{}}},
        {"WARN:   Tunnel is up\nTunnel is up\n\nERROR:", {}},
    };
    for (const auto& [output, events] : cases) EXPECT_EQ(eventsOf(output), events) << output;
}

TEST(OpenFortiVPNOutput, ReportsACertificateOnceWhateverItsNamesSay) {
    for (std::string part : {"O=Acme, Inc", "sha256 digest:", "Could not authenticate to gateway"}) {
        EXPECT_EQ(eventsOf(certificateBlock(part) + certificateBlock(part)),
                  (Events{FortiCertificate{sampleFingerprint(), part + ", CN=vpn.example", "CN=Acme CA"}}));
    }
}

TEST(OpenFortiVPNBackend, KeepsValuesOutOfOptionsAndThePasswordOutOfArguments) {
    InternalProfile profile = sampleProfile();
    profile.host = "VPN.example";
    profile.username = "--pppd-plugin=x";
    profile.realm = "staff";
    profile.trustedCertificates = {sampleFingerprint('A'), "--insecure-ssl"};
    LaunchRequest request = macBackend(true).makeLaunchRequest(profile, "s3cret", ip("198.51.100.7"));
    EXPECT_THAT(request.arguments,
                ElementsAre("-c", "/dev/null", "--no-routes", "--no-dns", "--pppd-use-peerdns=0",
                            "--username=--pppd-plugin=x", "--realm=staff", "--trusted-cert=" + sampleFingerprint('a'),
                            "--ca-file=/etc/ssl/cert.pem", "--pppd-accept-remote=1", "--", "198.51.100.7:443"));
    EXPECT_EQ(request.standardInput, "s3cret\n");

    profile.trustedCertificates.clear();
    EXPECT_EQ(macBackend().makeLaunchRequest(profile, "s3cret", ip("198.51.100.7")).arguments.back(),
              "vpn.example:443");
}

TEST(OpenFortiVPNBackend, RefusesWhatTheProgramWouldMisread) {
    EXPECT_FALSE(macBackend().launchProblem(sampleProfile(), "s3cret"));
    EXPECT_TRUE(macBackend().launchProblem(sampleProfile(), "two\nlines"));
    const std::vector<std::function<void(InternalProfile&)>> faults{
        [](auto& profile) { profile.host = "-v"; }, [](auto& profile) { profile.port = 65536; },
        [](auto& profile) { profile.username.clear(); }, [](auto& profile) { profile.username.assign(65, 'a'); },
        [](auto& profile) { profile.realm.assign(64, 'a'); }};
    for (const auto& fault : faults) {
        InternalProfile profile = sampleProfile();
        fault(profile);
        EXPECT_TRUE(macBackend().launchProblem(profile, "s3cret"));
    }
}

TEST(OpenFortiVPNBackend, AdvisesOnPPPOnlyWhereAsked) {
    const std::string error = "pppd: The kernel does not support PPP";
    EXPECT_EQ(macBackend().explain(error), "openfortivpn: " + error);
    EXPECT_THAT(macBackend(std::nullopt, true).explain(error), HasSubstr("ppp_generic"));
}

TEST(LinuxFortiBackend, GivesTheNameItsRoutedAddress) {
    InternalProfile profile = sampleProfile();
    LinuxFortiBackend backend(EnginePaths::onLinux());
    profile.host = "vpn.example";
    LaunchRequest request = backend.makeLaunchRequest(profile, "s3cret", ip("198.51.100.7"));
    EXPECT_EQ(request.executable, EnginePaths::onLinux().openFortiVPN());
    EXPECT_EQ(request.arguments.back(), "vpn.example:443");
    EXPECT_THAT(request.privateHosts, testing::Optional(testing::StartsWith("198.51.100.7 vpn.example\n")));
    // An address needs no name, and no hosts file of its own.
    profile.host = "198.51.100.7";
    EXPECT_EQ(backend.makeLaunchRequest(profile, "s3cret", ip("198.51.100.7")).privateHosts, std::nullopt);
}

} // namespace
} // namespace nimbrel::test

#pragma once

#include <utility>

#include "Platform/DNSForwarding.h"

namespace nimbrel::test {

/// Remembers what it was told and answers as its fields say. For one thread.
class FakeForwarder final : public DNSForwarding {
public:
    std::optional<std::string> start() override {
        ++startCount;
        isRunning = !startFailure;
        return startFailure;
    }
    void setUpstream(std::optional<DNSUpstream> next) override { upstream = std::move(next); }
    void setDirectZones(std::optional<DNSDirectZones> zones) override { directZones = std::move(zones); }
    void setSessionZones(std::vector<DNSDirectZones> zones) override { sessionZones = std::move(zones); }
    DirectAnswerHandler onDirectAnswer() const override { return handler; }
    void setOnDirectAnswer(DirectAnswerHandler next) override { handler = std::move(next); }
    bool probeLocal(Seconds) override {
        for (DNSListenerWork& listener : listeners) listener.taken += takenDuringProbe;
        // The probe's own datagram, at the main address.
        if (isRunning && readsProbe && !listeners.empty()) ++listeners.front().taken;
        if (isRunning && readsProbe && answersLocally && !listeners.empty()) ++listeners.front().answered;
        return isRunning && answersLocally;
    }
    std::optional<Seconds> probeUpstream(Seconds) override { return upstreamDelay; }
    DNSForwarderStats stats() const override { return counters; }
    std::uint16_t localPort() const override { return isRunning ? 53 : 0; }
    std::vector<DNSForwarderEvent> drainEvents() override { return std::exchange(events, {}); }
    std::map<IPv4Address, std::string> setSharedAddresses(const std::vector<IPv4Address>& addresses) override {
        sharedAddresses = addresses;
        return {};
    }
    std::vector<DNSListenerWork> work() const override {
        return isRunning ? listeners : std::vector<DNSListenerWork>();
    }
    std::optional<std::string> restart() override {
        ++restartCount;
        return isRunning ? std::nullopt : start();
    }
    void stop() override {
        isRunning = false;
        sharedAddresses.clear();
    }

    std::optional<std::string> startFailure;
    bool answersLocally = true;
    /// Whether its loops still read, so that the probe's datagram is taken, whether answered or not.
    bool readsProbe = true;
    /// Nothing for a silent upstream.
    std::optional<Seconds> upstreamDelay = 0.02;
    DNSForwarderStats counters;
    std::vector<DNSForwarderEvent> events;
    /// The main address first.
    std::vector<DNSListenerWork> listeners = {{.address = IPv4Address(127, 0, 0, 1)}};
    /// Datagrams that each listener takes while a probe waits, beside the probe's own.
    std::int64_t takenDuringProbe = 0;
    int restartCount = 0;

    bool isRunning = false;
    int startCount = 0;
    std::optional<DNSUpstream> upstream;
    std::optional<DNSDirectZones> directZones;
    std::vector<DNSDirectZones> sessionZones;
    std::vector<IPv4Address> sharedAddresses;

private:
    DirectAnswerHandler handler;
};

} // namespace nimbrel::test

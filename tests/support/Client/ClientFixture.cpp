/*
 * Builds a client on the fakes and drives it from the test's thread. The fakes must be filled
 * before the client is launched and refreshed, and they outlast it, so a second launch finds what
 * the first client left.
 */
#include "support/Client/ClientFixture.h"

#include "Base/Collections.h"
#include "DirectSets/DirectListComposer.h"

namespace nimbrel::test {

void ClientDevice::startWith(const NimbrelConfiguration& configuration) {
    store->content = Load::Loaded{configuration};
    vault->stored = helper->secrets = sampleSecrets(configuration);
    helper->configuration = engineView(configuration);
    launch();
    run(client->refresh());
    // Drops the requests of the first refresh, so that a test sees only those it causes.
    helper->calls.clear();
}

void ClientDevice::launch() {
    auto resolve = [this](const std::string& host) {
        lookups.push_back(host);
        // The optional is always filled: a host that is not listed gets a definite false, not an
        // empty answer.
        return std::optional(resolvable.contains(host));
    };
    client = std::make_unique<NimbrelClient>(ClientEnvironment{helper, vault, store, files, serverSync,
                                                               [] { return "Desk"; }, resolve, queue.clock, texts,
                                                               queue, background});
}

void ClientDevice::releaseBackground() {
    // This only moves the held jobs to the queue; runPending carries them out.
    background.release();
    queue.runPending();
}

ProfileDraft ClientDevice::draftOf(UUID id, std::string password) const {
    const InternalProfile* stored = client->configuration().profile(id);
    return {stored ? *stored : sampleProfile(id.bytes.back()), InternalSecrets{std::move(password)}, !stored, true};
}

std::vector<std::string> ClientDevice::notices() const {
    return mapped(client->notices(),
                  [](const ClientNotice& notice) { return fmt::format("{}: {}", rawValue(notice.kind), notice.text); });
}

} // namespace nimbrel::test

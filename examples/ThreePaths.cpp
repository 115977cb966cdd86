// The smallest application: it sets up an exit, a corporate connection and a direct set, switches them on, and prints
// the menu whenever a status changes. At the end of its standard input it switches everything off and quits.
// scripts/demo runs it in the lab.

#include <fmt/format.h>

#include <future>
#include <iostream>

#include "Base/Completion.h"
#include "Base/Crypto.h"
#include "Base/JsonCoding.h"
#include "Base/ThreadPool.h"
#include "Base/ThreadQueue.h"
#include "Client/NimbrelClient.h"
#include "Client/ProfileStore.h"
#include "IPC/DaemonSocketTransport.h"
#include "Localization/L10n.h"
#include "Platform/LocalFileStore.h"
#include "Platform/SystemResolver.h"
#include "Presentation/ExitImport.h"
#include "Presentation/MenuPresentation.h"
#include "Sync/ComputerName.h"

using namespace nimbrel;

namespace {

constexpr const char* usage = R"(usage: nimbrel-example DIRECTORY DIRECT-DOMAIN
DIRECTORY holds exit.conf (a WireGuard client configuration), office.json (a profile) and office.password.
profiles.json is made there. The helper's own configuration is replaced.
)";

/// A real application would use the desktop's keyring.
class VaultInMemory final : public SecretsVault {
public:
    // The lambda returns by value, so the caller gets a copy made under the lock and keeps no
    // reference into the box.
    SecretsBundle read() override {
        return stored.withLock([](const SecretsBundle& secrets) { return secrets; });
    }
    void write(const SecretsBundle& next) override {
        stored.withLock([&](SecretsBundle& secrets) { secrets = next; });
    }

private:
    LockedBox<SecretsBundle> stored;
};

// A file that cannot be read becomes an exception naming its path, which live() prints before it
// ends with EXIT_FAILURE.
std::string contents(const std::string& path) {
    if (auto text = LocalFileStore().read(path)) return *text;
    throw std::runtime_error("Cannot read " + path);
}

// Turns the two failing outcomes of a save into exceptions; any other outcome passes. An Invalid
// outcome has to carry at least one issue, since the first one is quoted.
void require(const SaveOutcome& outcome) {
    if (auto* invalid = std::get_if<Save::Invalid>(&outcome)) throw std::runtime_error(invalid->issues[0].message);
    if (auto* failed = std::get_if<Save::Failed>(&outcome)) throw std::runtime_error(failed->message);
}

// The strings are taken by value because a coroutine keeps its parameters in its frame, where they
// last across each co_await. The client is only pointed to, so the caller has to keep it alive
// until this task ends, as live() does by awaiting it.
Task<> setUp(NimbrelClient* client, std::string directory, std::string directDomain) {
    co_await client->refresh();
    // Checked before the files are read or anything is saved, so an unreachable helper ends the
    // run with its own reason.
    if (auto* down = std::get_if<LinkState::Unreachable>(&client->link())) throw std::runtime_error(down->reason);

    // 32 random bytes are the size of a WireGuard key and give 44 characters of base64.
    auto newKey = [] { return base64Encoded(Crypto::randomBytes(32)); };
    ExitDraft exit = ExitImport::parse(contents(directory + "/exit.conf")).makeDraft("Exit", newKey);
    require(co_await client->save(exit));

    ProfileDraft office(decodeJson<InternalProfile>(contents(directory + "/office.json"), JsonStyle::document),
                        InternalSecrets{contents(directory + "/office.password")}, /*unsaved=*/true, /*inSync=*/false);
    require(co_await client->save(office));

    OwnDirectSet direct{.id = UUID::random(), .name = "Direct", .entries = {{.value = directDomain}}};
    if (auto problem = co_await client->saveOwnSet(direct)) throw std::runtime_error(*problem);

    co_await client->update([](NimbrelConfiguration& configuration) { configuration.tearDownOnQuit = true; });
    // Both profiles have been saved by now, and the drafts still hold the ids to switch on.
    co_await client->toggle(exit.profile.id, true);
    co_await client->toggle(office.profile.id, true);
    // The results of the toggles are not looked at, so trouble is read from the notices. No Menu
    // is installed yet to print them.
    if (!client->notices().empty()) throw std::runtime_error(client->notices().back().text);
}

/// Stands in for the menu bar.
struct Menu {
    void operator()(ClientProperty changed) {
        if (changed == ClientProperty::notices) std::cerr << client->notices().back().text << '\n';
        auto rows = MenuPresentation::rows(client->configuration(), client->snapshot(), Clock::system().now());
        std::string line = MenuPresentation::headline(rows);
        for (const ConnectionRow& row : rows) line += fmt::format("  [{}: {}]", row.title, row.statusText);
        // std::exchange stores the new line and hands back the old one, so a change that leaves
        // the text as it was prints nothing. std::endl flushes, so a program reading through a
        // pipe sees the line at once.
        if (line != std::exchange(shown, line)) std::cout << line << std::endl;
    }

    const NimbrelClient* client;
    std::string shown;
};

// Runs the whole session and reports its end through `status`, which main waits for. An exception
// from any step is printed and becomes EXIT_FAILURE.
Task<> live(ClientEnvironment environment, std::string directory, std::string directDomain, std::promise<int>* status) {
    try {
        NimbrelClient client(environment);
        co_await setUp(&client, directory, directDomain);
        client.setOnChange(Menu{&client});
        // Declared after the client, so it is destroyed first, while the client that its task uses
        // still exists.
        TaskScope polling(environment.mainQueue);
        polling.spawn(client.run(0.2));

        // The read blocks until the input ends, since the maximal count means no limit. On the
        // background pool it leaves the main queue free for polling.
        co_await offload(&environment.background, [] { std::cin.ignore(std::numeric_limits<std::streamsize>::max()); });
        co_await client.prepareForQuit();
        // The Menu is still installed, so a status that changed while quitting can still be
        // printed.
        co_await client.refresh();
        status->set_value(EXIT_SUCCESS);
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        status->set_value(EXIT_FAILURE);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << usage;
        return EXIT_FAILURE;
    }
    const std::string directory = argv[1];
    // Set before the pool and the queue exist, so no other thread here can ask for a text in the
    // earlier language.
    L10n::setCurrent(AppLanguage::en);

    // The pool and the queue are declared before the environment and the task scope, so they are
    // destroyed after them.
    ThreadPool background;
    ThreadQueue mainQueue("main");
    ClientEnvironment environment{
        .transport = std::make_shared<DaemonSocketTransport>(),
        .vault = std::make_shared<VaultInMemory>(),
        .store = std::make_shared<ProfileStore>(directory + "/profiles.json", std::make_shared<LocalFileStore>()),
        .computerName = ComputerName::current,
        .resolve = [](const std::string& host) { return SystemResolver::resolves(host, 3); },
        .clock = Clock::system(),
        .texts = PlatformTexts::linux,
        .mainQueue = mainQueue,
        .background = background,
    };

    std::promise<int> status;
    std::future<int> ended = status.get_future();
    TaskScope application(mainQueue);
    // Capturing by reference holds because main stays in this scope, waiting below until live()
    // has set the status.
    mainQueue.async([&] { application.spawn(live(environment, directory, argv[2], &status)); });
    // Waiting does not consume the result: the queue is stopped first, and get() then returns the
    // exit code.
    ended.wait();
    mainQueue.stop();
    return ended.get();
}

// What the installed helper costs while it has nothing to do but answer an application that polls.

#include "Base/Text.h"
#include "Figures.h"
#include "support/Lab/Lab.h"

using namespace nimbrel;

int main() {
    test::enterLab();
    std::string kilobytes = test::shell(R"sh(
        cmake --install "$NIMBREL_BUILD" >/dev/null
        /usr/lib/nimbrel/nimbrel-helper >/run/lab/helper.log 2>&1 &
        # Long enough for the watchdog's first round.
        for id in $(seq 20); do echo '{"id":'$id',"request":{"snapshot":{}}}'; sleep 1; done |
            socat - UNIX-CONNECT:/run/nimbrel-sockets/daemon.sock,retry=100,interval=0.1 | grep -c '"snapshot"' | grep -qx 20
        awk '/^VmRSS:/ {print $2}' /proc/$!/status
    )sh");
    double megabytes = Text::parseDouble(kilobytes).value() * 1024 / 1e6;
    bench::report({"Idle helper, resident", megabytes, "limit", 16, "MB", bench::Bound::atMost, 1});
}

/*
 * Turns inotify events about resolv.conf and resolved's directories into one verdict for each call
 * of `drain`. `watch` stores the descriptors that `drain` compares events with, so it runs again
 * only after a whole batch has been judged.
 */
#include "Platform/Linux/DNSFileListener.h"

#include <unistd.h>

#include <array>
#include <string_view>

#include "Platform/Linux/ResolvConf.h"

namespace nimbrel {
namespace {

bool isResolvConf(const inotify_event& event) {
    // The length is zero when an event concerns the watched object itself, and then there is no
    // name to read.
    return event.len > 0 && std::string_view(event.name) == "resolv.conf";
}

} // namespace

DNSFileListener::Change DNSFileListener::drain() {
    Change changed = Change::none;
    alignas(inotify_event) std::array<char, 4096> buffer;
    for (ssize_t size = 0; (size = ::read(descriptor(), buffer.data(), buffer.size())) > 0;) {
        for (const char* next = buffer.data(); next < buffer.data() + size;) {
            const auto& event = *reinterpret_cast<const inotify_event*>(next);
            if (event.wd == file || (event.wd == etc && isResolvConf(event))) {
                changed = Change::resolvConf;
            } else if (event.wd != etc && changed == Change::none) {
                changed = Change::resolved;
            }
            // Events vary in length: 16 bytes of header, plus 16 for the padded name
            // "resolv.conf", make 32.
            next += sizeof event + event.len;
        }
    }
    if (changed != Change::none) watch();
    return changed;
}

void DNSFileListener::watch() {
    constexpr std::uint32_t changes = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVED_TO;
    // Watching the same inode again returns the same descriptor, so repeating this adds no second
    // watch.
    etc = ::inotify_add_watch(descriptor(), "/etc", changes);
    file = ::inotify_add_watch(descriptor(), ResolvConf::path, changes);
    for (const char* path : {"/run/systemd/resolve", "/run/systemd/resolve/netif"}) {
        ::inotify_add_watch(descriptor(), path, changes);
    }
}

} // namespace nimbrel

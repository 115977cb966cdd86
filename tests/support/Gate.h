#pragma once

#include "Base/Completion.h"

namespace nimbrel::test {

/// Lets a test hold the operations of a fake in flight. Open until it is closed.
class Gate {
public:
    void close() {
        if (!opening) opening.emplace();
    }

    /// Those who wait go on in later jobs of their queue.
    void open() {
        if (auto closed = std::exchange(opening, std::nullopt)) closed->complete();
    }

    /// Opens the gate for newcomers only; completing the result lets those go on who wait now.
    [[nodiscard]] Completion<> detain() { return std::exchange(opening, std::nullopt).value(); }

    Task<> pass() {
        if (auto closed = opening) co_await *closed;
    }

private:
    std::optional<Completion<>> opening;
};

} // namespace nimbrel::test

#pragma once

#include <utility>

namespace nimbrel {

/// Runs its action however the scope is left.
template <class Action>
class [[nodiscard]] ScopeExit {
public:
    explicit ScopeExit(Action onExit) : action(std::move(onExit)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { action(); }

private:
    Action action;
};

} // namespace nimbrel

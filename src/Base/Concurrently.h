#pragma once

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace nimbrel {

/// Like `mapped`, with up to `width` calls at once. The caller is one of the workers, and waits for the others; when
/// the system has no thread to give, it may be the only one.
/// `transform` must not throw.
template <class Item, class Transform>
auto mappedConcurrently(const std::vector<Item>& items, std::size_t width, const Transform& transform) {
    using Result = std::invoke_result_t<const Transform&, const Item&>;
    static_assert(!std::is_same_v<Result, bool>, "the elements of a vector<bool> share their bytes");

    std::vector<Result> results(items.size());
    std::atomic<std::size_t> next = 0;
    auto work = [&] {
        for (std::size_t index = next++; index < items.size(); index = next++) results[index] = transform(items[index]);
    };
    {
        std::vector<std::jthread> helpers;
        try {
            for (std::size_t count = 1; count < std::min(width, items.size()); ++count) helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // The system has no more threads to give: those started, and the caller, do all the work.
        }
        work();
    }
    return results;
}

} // namespace nimbrel

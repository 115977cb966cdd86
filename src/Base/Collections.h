/*
 * Helpers that search, transform, filter and join containers. The lookups return pointers into the
 * container they were given, valid only while the element stays in place; the transforming helpers
 * build new vectors and leave their source alone.
 */
#pragma once

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>
#include <type_traits>
#include <vector>

namespace nimbrel {

template <class Range, class Value>
bool contains(const Range& items, const Value& value) {
    return std::find(std::begin(items), std::end(items), value) != std::end(items);
}

/// The first item that passes the test, or null.
template <class Range, class Test>
auto* findIf(Range& items, Test test) {
    auto found = std::find_if(std::begin(items), std::end(items), test);
    return found == std::end(items) ? nullptr : &*found;
}

/// The value of a map under a key, or null.
template <class Map, class Key>
auto* valueAt(Map& map, const Key& key) {
    // Unlike operator[], find() adds no entry for a missing key.
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

template <class Range, class Transform>
auto mapped(const Range& items, Transform transform) {
    // References and const are stripped from the element type, so the results are values even when
    // the transform returns a reference to a field.
    std::vector<std::remove_cvref_t<std::invoke_result_t<Transform&, decltype(*std::begin(items))>>> results;
    results.reserve(std::size(items));
    for (const auto& item : items) results.push_back(std::invoke(transform, item));
    return results;
}

/// The values of those optional results that have one.
template <class Range, class Transform>
auto compactMapped(const Range& items, Transform transform) {
    using Result = std::remove_cvref_t<std::invoke_result_t<Transform&, decltype(*std::begin(items))>>;
    std::vector<typename Result::value_type> results;
    for (const auto& item : items) {
        if (Result result = std::invoke(transform, item)) results.push_back(std::move(*result));
    }
    return results;
}

template <class T, class Test>
std::vector<T> filtered(std::vector<T> items, Test keep) {
    // Works on the function's own copy, so a caller's vector changes only if it was moved in.
    std::erase_if(items, std::not_fn(keep));
    return items;
}

/// Without repeats; each item keeps its first place.
template <class T>
std::vector<T> uniqued(const std::vector<T>& items) {
    std::set<T> seen;
    std::vector<T> results;
    for (const T& item : items) {
        // insert() reports whether the item is new: 3, 1, 3 gives 3, 1. Items need an ordering,
        // which also decides what counts as a repeat.
        if (seen.insert(item).second) results.push_back(item);
    }
    return results;
}

template <class T, class Range>
void append(std::vector<T>& items, const Range& more) {
    // The added range must not be the vector itself, because growing it would invalidate the
    // iterators being read.
    items.insert(items.end(), std::begin(more), std::end(more));
}

} // namespace nimbrel

#pragma once

#include "Base/JsonCoding.h"

namespace nimbrel {

/// Reads an object keyed by record id. A member whose name is no UUID must be well-formed too, and is then dropped.
template <class Value>
std::map<UUID, Value> readMapByID(const std::optional<JsonReader>& object) {
    std::map<UUID, Value> values;
    if (!object) return values;
    object->forEachMember([&](const std::string& name, const JsonReader& member) {
        auto value = member.as<Value>();
        if (auto id = UUID::parse(name)) values.insert_or_assign(*id, std::move(value));
    });
    return values;
}

} // namespace nimbrel

/*
 * Defines what Json.h only declares: the special members, member lookup by binary search in the
 * sorted map, and the edits of an object.
 */
#include "Base/Json.h"

#include "Base/Collections.h"

namespace nimbrel {

Json::Json() = default;
Json::Json(Value content) : stored(std::move(content)) {}
Json::Json(const Json&) = default;
Json::Json(Json&&) noexcept = default;
Json& Json::operator=(const Json&) = default;
Json& Json::operator=(Json&&) noexcept = default;
Json::~Json() = default;

Json Json::object() {
    return Json(Object());
}

const Json* Json::find(std::string_view key) const {
    const auto* members = getIf<Object>();
    return members ? valueAt(*members, key) : nullptr;
}

// Replaces the value of a key that exists. On anything but an object std::get throws
// std::bad_variant_access.
void Json::insert(std::string_view key, Json member) {
    std::get<Object>(stored).insert_or_assign(std::string(key), std::move(member));
}

void Json::remove(std::string_view key) {
    std::get<Object>(stored).erase(std::string(key));
}

bool Json::operator==(const Json& other) const {
    return stored == other.stored;
}

} // namespace nimbrel

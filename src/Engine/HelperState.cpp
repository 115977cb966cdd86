#include "Engine/HelperState.h"

#include "Base/JsonCoding.h"

namespace nimbrel {

Json HelperState::toJson() const {
    Json json = Json::object();
    json.set("configuration", configuration).set("enabled", enabled);
    if (!paused.empty()) json.set("paused", paused);
    return json;
}

HelperState HelperState::fromJson(const JsonReader& reader) {
    HelperState state{reader.required<NimbrelConfiguration>("configuration"),
                      reader.required<std::vector<UUID>>("enabled")};
    if (auto pauses = reader.memberIfPresent("paused")) {
        pauses->forEachMember([&](const std::string& key, const JsonReader& pause) {
            if (auto id = UUID::parse(key)) state.paused.insert_or_assign(*id, pause.as<GatewayPause>());
        });
    }
    return state;
}

} // namespace nimbrel

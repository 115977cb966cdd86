// Whatever the reader accepts, the writer must write so that it reads back to the same bytes, and reading it as a
// configuration may only fail with a decoding error.

#include <cstdlib>

#include "Base/Bytes.h"
#include "Base/JsonCoding.h"
#include "Models/NimbrelConfiguration.h"

using namespace nimbrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json json;
    try {
        json = Json::parse(asText({data, size}));
    } catch (const DecodingError&) {
        return 0;
    }
    for (JsonStyle style : {JsonStyle::helper, JsonStyle::profilesFile, JsonStyle::document}) {
        std::string written = json.write(style);
        if (Json::parse(written).write(style) != written) std::abort();
        try {
            encodeJson(JsonReader(json, style).as<NimbrelConfiguration>(), style);
        } catch (const DecodingError&) {
        }
    }
    return 0;
}

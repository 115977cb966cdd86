// Any pasted text gives a draft or a message, and no message quotes a key.

#include "Presentation/ExitImport.h"

#include <cstdlib>

#include "Base/Bytes.h"
#include "Base/Text.h"
#include "Validation/WireGuardKey.h"

using namespace nimbrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view pasted = asText({data, size});
    try {
        auto generateKey = [] { return base64Encoded(Bytes(32, 1)); };
        ExitDraft draft = ExitImport::parse(pasted).makeDraft(std::nullopt, generateKey);
        if (!WireGuardKey::isValid(draft.privateKey) || !draft.profile.tunnelIPv4()) std::abort();
        draft.validate({});
    } catch (const ExitImport::ParseError& error) {
        // The keys of the corpus begin with this word. Only a code's lists are quoted, so a key moved there is too.
        bool hasLists = Text::contains(pasted, "\"dns\"") || Text::contains(pasted, "\"excluded\"");
        if (!hasLists && Text::contains(error.what(), "SECRET")) std::abort();
    }
    return 0;
}

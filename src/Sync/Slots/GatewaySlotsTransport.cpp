#include "Sync/Slots/GatewaySlotsTransport.h"

#include <map>

namespace nimbrel {
namespace {

/// Each sentence in each language, rendered once and never changed: a pointer into it stays valid, and threads that
/// read one error together share nothing that changes.
class FixedSentences {
public:
    FixedSentences() {
        for (AppLanguage language : allCases<AppLanguage>()) {
            add(GatewaySlotError::Kind::unknownToken, language,
                LocalizedText("Ключ слота не найден: подключитесь к шлюзу заново"));
            add(GatewaySlotError::Kind::rateLimited, language,
                LocalizedText("Слишком много запросов к сайту, проверка шлюза подождёт"));
        }
    }

    /// Null for a case that has a text of the service's.
    const char* find(GatewaySlotError::Kind kind, AppLanguage language) const {
        auto found = sentences.find({kind, language});
        return found == sentences.end() ? nullptr : found->second.c_str();
    }

private:
    void add(GatewaySlotError::Kind kind, AppLanguage language, const LocalizedText& text) {
        sentences.emplace(std::pair(kind, language), L10n::render(text, language));
    }

    std::map<std::pair<GatewaySlotError::Kind, AppLanguage>, std::string> sentences;
};

} // namespace

const char* GatewaySlotError::what() const noexcept {
    try {
        static const FixedSentences fixed;
        if (const char* sentence = fixed.find(kind, L10n::current())) return sentence;
    } catch (...) {
        // Out of memory: the empty text is still a text, and the next call tries again.
    }
    return std::runtime_error::what();
}

} // namespace nimbrel

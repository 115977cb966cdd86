#include "Models/DecodingErrorText.h"

#include "Base/Match.h"
#include "Localization/L10n.h"

namespace nimbrel {
namespace {

/// People count list positions from 1.
std::string pathText(const DecodingError::Path& path) {
    std::string text;
    for (const auto& step : path) {
        text += match(
            step, [&](const std::string& key) { return text.empty() ? key : "." + key; },
            [](std::size_t index) { return "[" + std::to_string(index + 1) + "]"; });
    }
    return text;
}

} // namespace

std::string describe(const DecodingError& error) {
    std::string place = error.path.empty() ? tr("корень файла") : pathText(error.path);
    switch (error.kind) {
        case DecodingError::Kind::typeMismatch:
        case DecodingError::Kind::valueNotFound: return tr("%@: неверный тип значения", place);
        case DecodingError::Kind::keyNotFound:
            return error.path.empty() ? tr("нет поля «%@»", error.missingKey)
                                      : tr("%@: нет поля «%@»", place, error.missingKey);
        case DecodingError::Kind::dataCorrupted: return place + ": " + error.what();
    }
    return tr("файл не разобран");
}

} // namespace nimbrel

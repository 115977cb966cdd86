/*
 * Picks the noun form that agrees with a count by handing three Russian forms to L10n::plural; the
 * number itself is not part of the result.
 */
#include "Models/Plural.h"

#include "Localization/L10n.h"

namespace nimbrel::Plural {

// The forms go in the order one, few, many, as in 1 день, 2 дня, 5 дней; the functions below keep
// that order.
std::string days(std::int64_t count) {
    return L10n::plural(count, "день", "дня", "дней");
}

std::string connections(std::int64_t count) {
    return L10n::plural(count, "подключение", "подключения", "подключений");
}

std::string exits(std::int64_t count) {
    return L10n::plural(count, "выход", "выхода", "выходов");
}

std::string entries(std::int64_t count) {
    return L10n::plural(count, "запись", "записи", "записей");
}

std::string attempts(std::int64_t count) {
    return L10n::plural(count, "попытка", "попытки", "попыток");
}

std::string domains(std::int64_t count) {
    return L10n::plural(count, "домен", "домена", "доменов");
}

std::string lines(std::int64_t count) {
    return L10n::plural(count, "строка", "строки", "строк");
}

} // namespace nimbrel::Plural

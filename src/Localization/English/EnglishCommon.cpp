/*
 * Holds the English for date patterns, months and small shared words, and a second list with the
 * forms of counted nouns.
 */
#include "Localization/English/Areas.h"

namespace nimbrel {

// The first three rows translate patterns, not words. formatDate fills whichever pattern results:
// four minutes past three in the afternoon is "15:04" by HH:mm and "3:04 PM" by h:mm a.
constinit const EnglishArea englishCommon = {
    {"d MMMM yyyy", "MMMM d, yyyy"},
    {"d MMMM", "MMMM d"},
    {"HH:mm", "h:mm a"},
    {"января", "January"},
    {"февраля", "February"},
    {"марта", "March"},
    {"апреля", "April"},
    {"мая", "May"},
    {"июня", "June"},
    {"июля", "July"},
    {"августа", "August"},
    {"сентября", "September"},
    {"октября", "October"},
    {"ноября", "November"},
    {"декабря", "December"},
    {"Vodevov:", "Nimbrel:"},
    {"ошибка", "error"},
    {"предупреждение", "warning"},
    {"ничего", "nothing"},
};

// A Russian singular, then the English singular and plural. Both are stored because a plural such
// as "entries" isn't the singular plus s.
constinit const std::initializer_list<EnglishPlural> englishPlurals = {
    {"подключение", "connection", "connections"},
    {"выход", "exit", "exits"},
    {"запись", "entry", "entries"},
    {"попытка", "attempt", "attempts"},
    {"домен", "domain", "domains"},
    {"строка", "line", "lines"},
    {"день", "day", "days"},
};

} // namespace nimbrel

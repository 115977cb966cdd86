/*
 * Checks the English table from two sides. First it scans the sources under src for string
 * literals and looks up each Russian one in the table, apart from those marked as untranslated and
 * the forms of counted words. Then it walks the rows themselves, comparing the values used by key
 * and translation, and checking the language, uniqueness and product name.
 */
#include <gmock/gmock.h>

#include <filesystem>

#include "Base/Collections.h"
#include "Localization/EnglishTable.h"
#include "Localization/L10n.h"
#include "support/TemporaryDirectory.h"

namespace nimbrel::test {
namespace {

struct Literal {
    // Holds the value after escapes are resolved, since that is what the table is searched for.
    std::string text;
    /// The code between the start of the statement and the literal.
    std::string lead;
};

/// Finds the string literals of a C++ source, adjacent ones joined.
class LiteralScanner {
public:
    // All the scanning is done here, and the results are copies, so the source need not outlive
    // the constructor.
    explicit LiteralScanner(std::string_view source) : rest(source) {
        while (!rest.empty()) step();
    }

    std::vector<Literal> literals;

private:
    // Takes one token per call. Comments go first, so that quotes in them open no literal, and raw
    // strings go before single characters, or their R would land in the lead. Comments and blanks
    // leave followsLiteral as it is, so literals on neighbouring lines still join.
    void step() {
        if (rest.starts_with("//")) {
            takeThrough("\n");
        } else if (rest.starts_with("/*")) {
            takeThrough("*/");
        } else if (rest.starts_with("R\"")) {
            // For R"sh(x)sh" this takes R"sh, drops the first two characters and so looks for )sh"
            // as the end.
            std::string delimiter = takeThrough("(").substr(2);
            add(takeThrough(")" + delimiter + "\""));
        } else if (rest.starts_with("'\"'") || rest.starts_with("'\\\"'")) {
            // A quote written as a character literal would otherwise be taken for the start of a
            // string.
            takeThrough("\"'");
        } else if (char next = take(); next == '"') {
            add(takeQuoted());
        } else if (next != ' ' && next != '\n') {
            lead = next == ';' ? "" : lead + next;
            followsLiteral = false;
        }
    }

    void add(const std::string& text) {
        // The first literal of a run opens an entry and later ones add to it, so "a" "b" gives one
        // text, ab.
        if (!std::exchange(followsLiteral, true)) literals.push_back({"", lead});
        literals.back().text += text;
    }

    char take() {
        char next = rest.front();
        rest.remove_prefix(1);
        return next;
    }

    std::string takeThrough(const std::string& end) {
        std::string before(rest.substr(0, rest.find(end)));
        // When the end is not found, before is all that remains, and the minimum keeps the cut
        // within the view.
        rest.remove_prefix(std::min(rest.size(), before.size() + end.size()));
        return before;
    }

    std::string takeQuoted() {
        std::string text;
        for (char next = take(); next != '"'; next = take()) {
            if (next == '\\') {
                next = take();
                // Other escapes stand for the character itself, so \" adds a quote without ending
                // the literal.
                next = next == 'n' ? '\n' : next == 't' ? '\t' : next;
            }
            text += next;
        }
        return text;
    }

    std::string_view rest;
    std::string lead;
    bool followsLiteral = false;
};

bool isCyrillic(char32_t scalar) {
    return scalar >= U'Ѐ' && scalar <= U'ӿ';
}

/// The forms of a counted word follow its singular, which alone has a row.
bool isCountedWord(const Literal& literal) {
    return findIf(EnglishTable::plurals(), [&](const auto& row) { return row.russian == literal.text; });
}

TEST(EnglishTable, HasARowForEveryRussianTextInTheCode) {
    std::size_t checked = 0;
    for (const auto& file : std::filesystem::recursive_directory_iterator(NIMBREL_SOURCE_DIR "/src")) {
        if (!file.is_regular_file() || file.path().parent_path().filename() == "English") continue;
        // The temporary file text lives until the end of this statement, which is long enough for
        // the scan.
        auto literals = LiteralScanner(readFile(file.path())).literals;
        for (std::size_t index = 0; index < literals.size(); ++index) {
            const Literal& literal = literals[index];
            if (!Text::containsAny(literal.text, isCyrillic) || literal.lead.ends_with("untranslated(")) continue;
            if (isCountedWord(literal) && !literal.lead.ends_with("tr(")) {
                // Steps over the second and third forms: after "день" come "дня" and "дней".
                // Inside tr( the same word is an ordinary text and needs its own row.
                index += 2;
                continue;
            }
            ++checked;
            EXPECT_TRUE(EnglishTable::strings().contains(literal.text))
                << file.path().filename().string() << ": " << literal.text;
        }
    }
    // Guards against a pass with nothing checked, as with a wrong source directory.
    EXPECT_GT(checked, 0U);
}

/// The values that a template uses, sorted.
std::string valuesUsedBy(std::string_view pattern) {
    static const std::vector<std::string> markers = {"\1", "\2", "\3", "\4", "\5", "\6", "\7", "\b"};
    std::string used = L10n::format(pattern, markers);
    // Leaves just the markers, so "%2$@ to %1$@" ends up as \1\2 once sorted. The byte must be
    // unsigned: as negative chars, the UTF-8 bytes of Russian letters would stay.
    std::erase_if(used, [](unsigned char byte) { return byte > '\b'; });
    std::ranges::sort(used);
    return used;
}

TEST(EnglishTable, EveryRowIsEnglishWithTheValuesOfItsKeyAndOccursOnce) {
    // Shared by all areas, so a key repeated in another area is found too.
    std::set<std::string_view> keys;
    for (const EnglishArea& area : EnglishTable::parts()) {
        for (const EnglishRow& row : area) {
            EXPECT_EQ(valuesUsedBy(row.english), valuesUsedBy(row.key)) << row.key;
            EXPECT_FALSE(Text::containsAny(row.english, isCyrillic)) << row.key;
            EXPECT_TRUE(keys.insert(row.key).second) << "twice: " << row.key;
        }
    }
}

/// Russian texts call the product Vodevov or Davazura, with the endings of the sentence; English calls it Nimbrel.
TEST(EnglishTable, KeepsTheProductsNameOfEachLanguage) {
    for (const EnglishArea& area : EnglishTable::parts()) {
        for (const EnglishRow& row : area) {
            bool named = Text::contains(row.key, "Vodevov") || Text::contains(row.key, "Davazura");
            EXPECT_FALSE(Text::contains(row.key, "Nimbrel")) << row.key;
            EXPECT_EQ(Text::contains(row.english, "Nimbrel"), named) << row.key;
            EXPECT_FALSE(Text::contains(row.english, "Vodevov") || Text::contains(row.english, "Davazura")) << row.key;
        }
    }
}

} // namespace
} // namespace nimbrel::test

// The scripts themselves are run in the lab, by tests/Helper.

#include <gmock/gmock.h>

#include "IPC/HelperInstallation.h"

namespace nimbrel::test {
namespace {

using namespace HelperInstallation;

TEST(InstallScript, IsNotBuiltFromUnsafeInput) {
    using Kind = ScriptError::Kind;
    std::string sum(64, 'a');
    auto with = [](Binary binary, std::string requirement = "any-program", std::optional<std::string> app = {}) {
        return Package{.binaries = {binary}, .clientRequirement = requirement, .appBundle = app};
    };
    // A checksum of 64 capital letters is refused, and so is a good one followed by a line feed:
    // neither case nor trailing space is forgiven. A requirement of mere white space counts as
    // empty.
    std::vector<std::pair<Package, Kind>> cases{
        {with({"wg", std::string(64, 'A')}), Kind::badChecksum},
        {with({"wg", sum + "\n"}), Kind::badChecksum},
        {with({"wg", sum}, " \n"), Kind::emptyRequirement},
    };
    // The checksum is a good one here, so the name alone must cause the refusal.
    for (auto name : {"", ".wg", "a/b", "a b", "wg\n", "$x", "я"})
        cases.emplace_back(with({name, sum}), Kind::badBinaryName);
    for (auto app : {"N.app", "/N", "/a\nb.app"}) cases.emplace_back(with({"wg", sum}, "x", app), Kind::badAppPath);
    for (const auto& [package, kind] : cases) {
        EXPECT_THAT([&] { installScript(package, EnginePaths::macOS()); },
                    testing::Throws<ScriptError>(testing::Field(&ScriptError::kind, kind)));
    }
}

TEST(InstallScript, MessagesExpandNothingButTheirArgument) {
    // Double quotes, backticks and the lone backslash become single quotes. Each $ gains a
    // backslash except the one in $1, which the shell must still expand.
    EXPECT_EQ(shellMessage(R"sh("$1" `id` \ $(id) $HOME $)sh"), R"sh('$1' 'id' ' \$(id) \$HOME \$)sh");
}

TEST(AppleScript, CarriesTheScriptOnlyAsBase64) {
    // The base64 text is echo "hi", so the script's quotes need no escaping inside the nested
    // quotations, while the prompt's quotes and backslashes do.
    EXPECT_EQ(appleScript("echo \"hi\"", R"(a "b" \c)"),
              R"sh(do shell script "/bin/sh -c \"$(/bin/echo ZWNobyAiaGki | /usr/bin/base64 -D)\"" )sh"
              R"sh(with prompt "a \"b\" \\c" with administrator privileges)sh");
}

TEST(AppleScript, ErrorsAreReducedToTheirMessage) {
    // Code -128 means cancelled. Otherwise the lead-in and a final bracketed number are cut, so
    // "(совсем)", "(none)" and "()" stay.
    std::vector<std::pair<std::string, Failure>> cases{
        {"0:9: execution error: User canceled. (-128)\n", Cancelled{}},
        {"0:9: execution error: нет (совсем) места (1)", Failed{"нет (совсем) места"}},
        {"execution error: no room (none)", Failed{"no room (none)"}},
        {"odd ()", Failed{"odd ()"}},
        {" \n", Failed{"Установка не удалась"}},
    };
    for (const auto& [output, failure] : cases) EXPECT_TRUE(interpret(output) == failure) << output;
}

} // namespace
} // namespace nimbrel::test

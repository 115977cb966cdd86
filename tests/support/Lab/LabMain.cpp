// Started on the bare machine, a lab test program runs no test itself: it starts itself again for each, in a new lab.

#include <fmt/format.h>
#include <fnmatch.h>
#include <gmock/gmock.h>
#include <sys/wait.h>

#include <cstdlib>

namespace {

// Exit status by which a run in the lab reports that it was skipped.
constexpr int skipped = 77;

std::vector<std::string> selectedTests() {
    std::vector<std::string> names;
    const auto& all = *testing::UnitTest::GetInstance();
    for (int suiteIndex = 0; suiteIndex < all.total_test_suite_count(); ++suiteIndex) {
        const auto& suite = *all.GetTestSuite(suiteIndex);
        for (int index = 0; index < suite.total_test_count(); ++index) {
            auto name = fmt::format("{}.{}", suite.name(), suite.GetTestInfo(index)->name());
            // The whole filter is one shell pattern. With no flags set, a star also spans slashes,
            // so `*Route*` finds a parameterised `All/Route.Works/0`.
            if (::fnmatch(GTEST_FLAG_GET(filter).c_str(), name.c_str(), 0) == 0) names.push_back(name);
        }
    }
    return names;
}

int runEachInItsOwnLab(const char* program) {
    auto names = selectedTests();
    // A filter that matches nothing fails, so a mistyped name does not pass for success.
    int result = names.empty() ? EXIT_FAILURE : EXIT_SUCCESS;
    for (const auto& name : names) {
        auto command = fmt::format("exec '{}/tests/lab/enter' '{}' --gtest_filter='{}' --gtest_brief={:d}",
                                   NIMBREL_SOURCE_DIR, program, name, GTEST_FLAG_GET(brief));
        // Because of `exec` the shell gives way to the script, and the status is the script's own.
        int status = std::system(command.c_str());
        // One skip ends the run with the same status, and the remaining tests are not started.
        if (WIFEXITED(status) && WEXITSTATUS(status) == skipped) return skipped;
        if (status != 0) result = EXIT_FAILURE;
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    // Parses the flags first, since the filter and the listing flag are read below.
    testing::InitGoogleMock(&argc, argv);
    const char* lab = std::getenv("NIMBREL_LAB");
    // Listing runs no test and needs no lab.
    if (GTEST_FLAG_GET(list_tests) || (lab && std::string_view(lab) == "inside")) return RUN_ALL_TESTS();
    ::setenv("NIMBREL_BUILD", NIMBREL_BUILD_DIR, 1);
    return runEachInItsOwnLab(argv[0]);
}

#pragma once

#include <string>
#include <string_view>

namespace nimbrel::test {

/// A fresh directory that is removed with all it holds.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory();

    const std::string& path() const { return root; }
    std::string operator/(std::string_view name) const { return root + "/" + std::string(name); }

private:
    std::string root;
};

/// Throws when the file cannot be read.
std::string readFile(const std::string& path);
/// Creates the directories above the file too.
void writeFile(const std::string& path, std::string_view content);

} // namespace nimbrel::test

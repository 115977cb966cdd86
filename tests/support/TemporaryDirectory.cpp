/*
 * Makes uniquely named directories below the system's temporary one, and reads and writes whole
 * files.
 */
#include "support/TemporaryDirectory.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace nimbrel::test {

TemporaryDirectory::TemporaryDirectory() : root(std::filesystem::temp_directory_path() / "nimbrel-XXXXXX") {
    // mkdtemp replaces the X's in place, so `root` then holds the real name.
    if (!mkdtemp(root.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // With an error code, a failed removal does not throw out of the destructor.
    std::filesystem::remove_all(root, ignored);
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, std::string_view content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream file(path, std::ios::binary);
    // The flush brings out errors of buffered writes before the stream is tested.
    if (!(file << content << std::flush)) throw std::runtime_error("cannot write " + path);
}

} // namespace nimbrel::test

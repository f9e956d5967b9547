// Helpers shared by the tests: fixture locations, temporary folders and small file utilities.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The shared folder of real images (external/, generated/) beside the checkout.
std::filesystem::path SharedFixtures();

// A fresh, empty folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path);
void WriteAll(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// True when a program of that name is on PATH (tests that compare with a tool skip without it).
bool HaveTool(const std::string& name);

// Runs a shell command; returns its exit status (-1 when it could not run).
int Run(const std::string& command);

// Compiles a C++20 source with g++, the engine folder on the include path and the project's
// warnings as errors; flags follow (-fsyntax-only, -m32, Qt's flags, an output ...). Returns g++'s
// exit status; its messages go to the test's output.
int CompileCxx(const std::filesystem::path& source, const std::string& flags);

} // namespace testsupport

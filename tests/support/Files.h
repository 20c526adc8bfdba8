// Files for tests: a scratch folder of a test's own, and whole files read and written
// byte for byte. Needs nothing of the program, so any test area may link it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace support {

// The whole file, NUL bytes and all; empty when it can't be read.
std::string readFile(const std::string& path);
// Writes bytes as the whole file (made or cut).
void writeFile(const std::string& path, const std::string& bytes);

// A folder of its own for a test's files, removed with everything in it when it ends
// (its permissions given back first, for tests that take them away).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder itself, without a trailing separator.
    std::string folder() const { return dir_.string(); }
    // A path inside it.
    std::string path(const std::string& name) const;
    // Writes bytes to name inside it; answers its path.
    std::string write(const std::string& name, const std::string& bytes) const;
    // The names in it, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path dir_;
};

}  // namespace support

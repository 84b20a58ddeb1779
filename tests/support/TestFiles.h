// Files of a test: a folder of its own under /tmp, removed with all it holds when the test ends,
// a file's whole contents read and written as they are, and a copy of the program's folder.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace vt::test {

// A fresh folder /tmp/<prefix>-XXXXXX; one that cannot be made fails the test (an exception).
class TTempFolder {
public:
    explicit TTempFolder(const std::string& prefix)
    {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder " + pattern);
        FPath = pattern;
    }
    ~TTempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::filesystem::path& path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

// The bytes of a file (empty when it cannot be read).
inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces a file's contents with `bytes`.
inline void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Copies the program's folder ($VELTRANE_BIN_DIR) into the folder `to`: the executable is
// copied, so that its own folder, where it keeps Vltrn.ini and its recordings, is the test's;
// everything else is linked. Throws when the program's folder is not set.
inline void copyProgramFolder(const std::filesystem::path& to)
{
    const char* bin = std::getenv("VELTRANE_BIN_DIR");
    if (!bin)
        throw std::runtime_error("VELTRANE_BIN_DIR is not set");
    std::filesystem::create_directories(to);
    for (const auto& entry : std::filesystem::directory_iterator(bin)) {
        const std::filesystem::path target = to / entry.path().filename();
        if (entry.path().filename() == "veltrane")
            std::filesystem::copy_file(entry.path(), target);
        else if (entry.path().filename() != "Vltrn.ini")
            std::filesystem::create_symlink(entry.path(), target);
    }
}

}  // namespace vt::test

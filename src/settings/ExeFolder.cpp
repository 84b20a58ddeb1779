#include "ExeFolder.h"

#include <filesystem>
#include <system_error>

std::string ExeFolder;

std::string ExecutableFolder()
{
    // The kernel's link names the file it started, with every link on the way resolved.
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || exe.empty())
        return {};
    std::string folder = exe.parent_path().string();
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

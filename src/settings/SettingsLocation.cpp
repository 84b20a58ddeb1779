#include "SettingsLocation.h"

#include "ExeFolder.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const IniFileName = "Vltrn.ini";
const char* const InstalledMark = "installed";
const char* const UserSubfolder = "veltrane/";

// The settings file given on the command line, absolute; empty when none.
std::string SettingsFileOverride;

std::string withSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// The program folder as the file system sees it: the current directory while ExeFolder is unset.
std::string programFolder()
{
    return ExeFolder.empty() ? std::string("./") : ExeFolder;
}

// An XDG variable, or the default below home when it is unset, empty or not absolute.
std::string xdgFolder(const char* variable, const char* defaultBelowHome)
{
    const char* value = std::getenv(variable);
    if (value && value[0] == '/')
        return withSlash(value);
    return TSettingsLocation::homeFolder() + defaultBelowHome;
}

// Makes a folder of the user's, with its parents, private to the user as the XDG rules ask.
// A failure shows later, where a file in it is written.
std::string madeFolder(const std::string& folder)
{
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        fs::create_directories(folder, error);
        if (!error)
            ::chmod(folder.c_str(), 0700);
    }
    return folder;
}

// The value of XDG_MUSIC_DIR in a user-dirs.dirs file ("$HOME/Music" or an absolute path, in
// double quotes), with $HOME expanded; empty when the file does not set it.
std::string musicDirFromUserDirs(const std::string& file, const std::string& home)
{
    std::ifstream in(file);
    std::string line;
    const std::string_view key = "XDG_MUSIC_DIR=\"";
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
            continue;
        const size_t valueStart = start + key.size();
        const size_t end = line.find('"', valueStart);
        if (end == std::string::npos)
            return {};
        std::string value = line.substr(valueStart, end - valueStart);
        if (value.rfind("$HOME", 0) == 0)
            value = home + value.substr(value.size() > 5 && value[5] == '/' ? 6 : 5);
        if (value.empty() || value[0] != '/')
            return {};
        return withSlash(value);
    }
    return {};
}

} // namespace

TSettingsLocation::Place TSettingsLocation::placeFor(bool installedMark, bool folderWritable)
{
    return installedMark || !folderWritable ? Place::UserFolders : Place::ProgramFolder;
}

void TSettingsLocation::setSettingsFile(const std::string& path)
{
    if (path.empty()) {
        SettingsFileOverride.clear();
        return;
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    SettingsFileOverride = error ? path : absolute.lexically_normal().string();
}

std::string TSettingsLocation::defaultSettingsFile()
{
    if (!SettingsFileOverride.empty())
        return SettingsFileOverride;
    if (place() == Place::ProgramFolder)
        return ExeFolder + IniFileName;
    return madeFolder(configHome() + UserSubfolder) + IniFileName;
}

std::string TSettingsLocation::recordingFolder()
{
    return place() == Place::ProgramFolder ? ExeFolder : musicFolder();
}

std::string TSettingsLocation::banksFolder()
{
    if (place() == Place::ProgramFolder)
        return pluginFolder();
    return madeFolder(dataHome() + UserSubfolder + "banks/");
}

std::string TSettingsLocation::pluginCacheFolder()
{
    if (place() == Place::ProgramFolder)
        return ExeFolder;
    return madeFolder(cacheHome() + UserSubfolder);
}

std::string TSettingsLocation::pluginFolder()
{
    return ExeFolder + "VST/";
}

TSettingsLocation::Place TSettingsLocation::place()
{
    const std::string folder = programFolder();
    return placeFor(isInstalled(folder), !isReadOnlyFolder(folder));
}

bool TSettingsLocation::isInstalled(const std::string& folder)
{
    std::error_code error;
    return fs::exists(withSlash(folder) + InstalledMark, error);
}

bool TSettingsLocation::isReadOnlyFolder(const std::string& folder)
{
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return false;
    return ::access(folder.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM);
}

std::string TSettingsLocation::homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return withSlash(home);
    // No usable HOME: the account's home folder.
    if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_dir && account->pw_dir[0] == '/')
        return withSlash(account->pw_dir);
    return "/";
}

std::string TSettingsLocation::configHome()
{
    return xdgFolder("XDG_CONFIG_HOME", ".config/");
}

std::string TSettingsLocation::dataHome()
{
    return xdgFolder("XDG_DATA_HOME", ".local/share/");
}

std::string TSettingsLocation::cacheHome()
{
    return xdgFolder("XDG_CACHE_HOME", ".cache/");
}

std::string TSettingsLocation::musicFolder()
{
    const std::string home = homeFolder();
    std::string music = musicDirFromUserDirs(configHome() + "user-dirs.dirs", home);
    if (music.empty())
        music = home + "Music/";
    std::error_code error;
    return fs::is_directory(music, error) ? music : home;
}

#pragma once

#include <string>

// Where the program's files live. A portable copy (the program folder as built, or any copy of
// it) keeps them in its own folder. An installed copy (its folder holds the mark "installed",
// written by the install step), or a portable copy whose folder exists but cannot be written,
// keeps them in the user's folders named by the XDG base directory rules. Every folder returned
// ends with '/'.
class TSettingsLocation {
public:
    // The place a program folder asks for.
    enum class Place { ProgramFolder, UserFolders };
    static Place placeFor(bool installedMark, bool folderWritable);

    // The settings file given on the command line; it then stands for the default file. An
    // empty path goes back to the default. A relative path is taken from the current directory
    // now, before the program makes its own folder the current directory.
    static void setSettingsFile(const std::string& path);

    // What an empty settings file name means: the file given on the command line, else
    // "Vltrn.ini" in the program folder (ExeFolder) or in $XDG_CONFIG_HOME/veltrane/. The user's
    // folder is made when missing, so that saving can write the file.
    static std::string defaultSettingsFile();

    // The folder the recording dialog opens in: the program folder, or the user's music folder.
    static std::string recordingFolder();
    // The folder the plug-in settings (bank) dialogs open in: the program's "VST" folder, or
    // $XDG_DATA_HOME/veltrane/banks/ (made when missing).
    static std::string banksFolder();
    // The folder of the plug-in probe cache: the program folder, or $XDG_CACHE_HOME/veltrane/
    // (made when missing).
    static std::string pluginCacheFolder();
    // The folder the plug-in library dialog opens in: always the program's "VST" folder, which
    // an installed copy only reads.
    static std::string pluginFolder();

    // The rules underneath, for the program folder ExeFolder (the current directory when empty).
    static Place place();
    static bool isInstalled(const std::string& folder);
    // An existing folder that the process may not write (read-only file system, permissions).
    // A folder that is missing, or a path through a regular file, is not one: the program folder
    // is then broken, and the file errors reach the user as they would beside the program.
    static bool isReadOnlyFolder(const std::string& folder);

    // The user's folders, from the environment as the XDG base directory rules read it: a
    // variable that is unset, empty or relative gives way to its default under $HOME.
    static std::string homeFolder();
    static std::string configHome();  // $XDG_CONFIG_HOME, else ~/.config/
    static std::string dataHome();    // $XDG_DATA_HOME, else ~/.local/share/
    static std::string cacheHome();   // $XDG_CACHE_HOME, else ~/.cache/
    // XDG_MUSIC_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Music/; the home folder when
    // that folder does not exist.
    static std::string musicFolder();
};

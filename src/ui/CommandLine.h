#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The program's command-line options: --help, --version and --config FILE. They are read
// before the window toolkit starts, so help and version need no display. Without options the
// program starts as it always does.
class CommandLine {
public:
    enum class Action { Run, ShowHelp, ShowVersion, Fail };

    // Reads the arguments that follow the program's name.
    static CommandLine parse(const std::vector<std::string>& arguments);
    static CommandLine parse(int argc, char** argv);

    Action action() const { return Action_; }
    // The file given with --config; empty when none was.
    const std::string& settingsFile() const { return SettingsFile; }
    // What was wrong, for Fail.
    const std::string& error() const { return Error; }

    // For every action but Run: prints the help, the version or the error and returns the
    // program's exit status (0, or 2 for a wrong command line).
    int report(std::ostream& out, std::ostream& err) const;
    // For Run: makes the file given with --config the default settings file.
    void apply() const;

    static std::string helpText();
    static std::string versionText();

private:
    Action Action_ = Action::Run;
    std::string SettingsFile;
    std::string Error;
};

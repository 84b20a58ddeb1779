#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The program's command-line options: --help, --version, --config FILE, --minimized, and the
// commands for a running instance (--on, --off, --toggle, --record [FILE], --stop-recording,
// --status). They are read before the window toolkit starts, so help and version need no
// display. Without options the program starts as it always does.
class TCommandLine {
public:
    // Run starts the program; Command talks to a running instance (--on starts one where none
    // runs).
    enum class Action { Run, Command, ShowHelp, ShowVersion, Fail };
    enum class Command { None, On, Off, Toggle, Record, StopRecording, Status };

    // Reads the arguments that follow the program's name.
    static TCommandLine parse(const std::vector<std::string>& arguments);
    static TCommandLine parse(int argc, char** argv);

    Action action() const { return Action_; }
    // The file given with --config; empty when none was.
    const std::string& settingsFile() const { return SettingsFile; }
    // --minimized: the window starts hidden where there is a tray.
    bool minimized() const { return Minimized; }
    // The command for a running instance, for Action::Command.
    Command command() const { return Command_; }
    // The file given with --record, made absolute against the folder the command was given
    // in; empty when none was.
    const std::string& recordFile() const { return RecordFile; }
    // What was wrong, for Fail.
    const std::string& error() const { return Error; }

    // For every action but Run and Command: prints the help, the version or the error and
    // returns the program's exit status (0, or 2 for a wrong command line).
    int report(std::ostream& out, std::ostream& err) const;
    // For Run: makes the file given with --config the default settings file.
    void apply() const;

    static std::string helpText();
    static std::string versionText();

private:
    Action Action_ = Action::Run;
    Command Command_ = Command::None;
    std::string CommandName;
    std::string SettingsFile;
    std::string RecordFile;
    bool Minimized = false;
    std::string Error;
};

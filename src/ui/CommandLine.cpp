/*
 * Turns the program's arguments into a TCommandLine. parse walks the arguments once and stops at
 * the first error, --help or --version. Along the way it records at most one command for a running
 * instance, plus --minimized and --config. It then settles the final Action and clears the values
 * that action does not use. report prints help, the version or the error, and apply hands the
 * --config file to TSettingsLocation.
 */
#include "CommandLine.h"

#include "SettingsLocation.h"

#include <filesystem>
#include <ostream>
#include <string_view>

#ifndef VELTRANE_VERSION
// A build without a version defined reports version "0".
#define VELTRANE_VERSION "0"
#endif

namespace {

// Stores the message and returns Fail, so a caller sets both the error and the action in one
// assignment.
TCommandLine::Action failWith(std::string& error, std::string message)
{
    error = std::move(message);
    return TCommandLine::Action::Fail;
}

// The commands for a running instance, by option.
struct TCommandOption {
    const char* name;
    TCommandLine::Command command;
};
// A name added here is accepted by parse as a command; whether the command may take a value is
// decided in parse, where only Record does.
constexpr TCommandOption CommandOptions[] = {
    {"--on", TCommandLine::Command::On},
    {"--off", TCommandLine::Command::Off},
    {"--toggle", TCommandLine::Command::Toggle},
    {"--record", TCommandLine::Command::Record},
    {"--stop-recording", TCommandLine::Command::StopRecording},
    {"--status", TCommandLine::Command::Status},
};

const TCommandOption* findCommand(std::string_view argument)
{
    // Only the part before '=' is compared. "--record=x.wav" matches "--record", and "--on=1"
    // matches "--on" and is refused later for its value.
    const std::string_view name = argument.substr(0, argument.find('='));
    for (const TCommandOption& option : CommandOptions)
        if (name == option.name)
            return &option;
    return nullptr;
}

} // namespace

TCommandLine TCommandLine::parse(const std::vector<std::string>& arguments)
{
    TCommandLine result;
    const std::string_view configOption = "--config";
    // The loop runs only while the action is still Run, so the first error, --help or --version
    // ends it: "--help --bogus" shows the help.
    for (size_t i = 0; i < arguments.size() && result.Action_ == Action::Run; ++i) {
        const std::string& argument = arguments[i];
        const TCommandOption* command = findCommand(argument);
        if (command) {
            // One command at a time; only --record takes a value: "--record FILE" (a next
            // argument that is no option) or "--record=FILE".
            if (result.Command_ != Command::None) {
                result.Action_ = failWith(result.Error, "options '" + result.CommandName + "' and '" +
                                                            command->name + "' cannot be given together");
                break;
            }
            result.Command_ = command->command;
            result.CommandName = command->name;
            std::string file;
            if (argument.find('=') != std::string::npos) {
                if (command->command != Command::Record) {
                    result.Action_ = failWith(result.Error, "option '" + result.CommandName + "' takes no value");
                    break;
                }
                file = argument.substr(argument.find('=') + 1);
                if (file.empty()) {
                    result.Action_ = failWith(result.Error, "option '--record=' needs a file name");
                    break;
                }
            } else if (command->command == Command::Record && i + 1 < arguments.size() &&
                       !arguments[i + 1].empty() && arguments[i + 1][0] != '-') {
                // The pre-increment skips the file name so the loop does not read it again as an
                // argument.
                file = arguments[++i];
            }
            // The running instance has another current folder.
            if (!file.empty())
                result.RecordFile = std::filesystem::absolute(file).lexically_normal().string();
        } else if (argument == "--minimized") {
            result.Minimized = true;
        } else if (argument == "-h" || argument == "--help") {
            result.Action_ = Action::ShowHelp;
        } else if (argument == "--version") {
            result.Action_ = Action::ShowVersion;
        } else if (argument == configOption || argument.rfind("--config=", 0) == 0) {
            // "--config FILE" or "--config=FILE"; the last one given counts.
            std::string file;
            if (argument == configOption) {
                // --config as the last argument has no file name after it.
                if (i + 1 == arguments.size()) {
                    result.Action_ = failWith(result.Error, "option '--config' needs a file name");
                    break;
                }
                // The next argument is taken as the file name as it stands.
                file = arguments[++i];
            } else {
                // Skips the whole "--config=" prefix: the option's length plus one for '='.
                file = argument.substr(configOption.size() + 1);
            }
            // An empty name fails, whether it comes from "--config=" or from an empty next
            // argument; the loop then stops because the action is no longer Run.
            if (file.empty())
                result.Action_ = failWith(result.Error, "option '--config' needs a file name");
            result.SettingsFile = file;
        } else if (!argument.empty() && argument[0] == '-') {
            result.Action_ = failWith(result.Error, "unknown option '" + argument + "'");
        } else {
            result.Action_ = failWith(result.Error, "unexpected argument '" + argument + "'");
        }
    }
    // --minimized starts the program: it goes with no command but --on.
    if (result.Action_ == Action::Run && result.Minimized && result.Command_ != Command::None &&
        result.Command_ != Command::On)
        result.Action_ = failWith(result.Error, "option '--minimized' cannot be given with '" +
                                                    result.CommandName + "'");
    // A command turns Run into Command only when no error, help or version came first.
    if (result.Action_ == Action::Run && result.Command_ != Command::None)
        result.Action_ = Action::Command;
    // Help and version end the program: a setting given with them is not used.
    if (result.Action_ != Action::Run && result.Action_ != Action::Command) {
        result.SettingsFile.clear();
        result.RecordFile.clear();
        result.Minimized = false;
        result.Command_ = Command::None;
    }
    return result;
}

TCommandLine TCommandLine::parse(int argc, char** argv)
{
    std::vector<std::string> arguments;
    // Starts at 1 to skip argv[0], the program's name.
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return parse(arguments);
}

int TCommandLine::report(std::ostream& out, std::ostream& err) const
{
    // Help and the version go to out; the error goes to err with the program's name in front and a
    // pointer to --help.
    switch (Action_) {
    case Action::ShowHelp:
        out << helpText();
        return 0;
    case Action::ShowVersion:
        out << versionText();
        return 0;
    case Action::Fail:
        err << "veltrane: " << Error << "\nTry 'veltrane --help' for more information.\n";
        return 2;
    case Action::Run:
    case Action::Command:
        break;
    }
    return 0;
}

void TCommandLine::apply() const
{
    // Without --config the settings location is left untouched, so an override set earlier stays.
    if (!SettingsFile.empty())
        TSettingsLocation::setSettingsFile(SettingsFile);
}

std::string TCommandLine::helpText()
{
    // This text is not built from CommandOptions, so the list here must be kept in step with that
    // table and with parse by hand.
    return "Usage: veltrane [OPTION]...\n"
           "Plays a recording device on an output device at once, through tone control,\n"
           "VST 2 effects, volume and balance, and records what it plays.\n"
           "\n"
           "  --config FILE     keep the settings in FILE instead of the default settings file\n"
           "  --minimized       start with the window hidden in the tray (where there is one)\n"
           "  -h, --help        show this help and exit\n"
           "  --version         show the version and exit\n"
           "\n"
           "Commands for the running instance (one at a time):\n"
           "  --on              turn routing ON; starts the program routing where none runs\n"
           "  --off             turn routing OFF\n"
           "  --toggle          turn routing ON when it is OFF, and OFF when it is ON\n"
           "  --record [FILE]   record into FILE without the dialog (.wav, .mp3; other names\n"
           "                    in the last format chosen in the dialog); without FILE under\n"
           "                    the dialog's next name, in the folder it opens in\n"
           "  --stop-recording  stop the recording\n"
           "  --status          print the state: routing, devices, recording\n"
           "\n"
           "Exit status: 0 done (--status: routing), 1 refused (--status: OFF), 2 no running\n"
           "instance or a wrong command line, 3 (--status) waiting for a device or the server.\n"
           "\n"
           "The default settings file is Vltrn.ini beside the program in a portable copy,\n"
           "and $XDG_CONFIG_HOME/veltrane/Vltrn.ini (~/.config/veltrane/Vltrn.ini) in an\n"
           "installed one. The manual page veltrane(1) says more.\n";
}

std::string TCommandLine::versionText()
{
    // Literal concatenation puts the version macro into the text when the program is compiled.
    return "Veltrane " VELTRANE_VERSION "\n";
}

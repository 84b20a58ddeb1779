#include "CommandLine.h"

#include "SettingsLocation.h"

#include <ostream>
#include <string_view>

#ifndef VELTRANE_VERSION
#define VELTRANE_VERSION "0"
#endif

namespace {

CommandLine::Action failWith(std::string& error, std::string message)
{
    error = std::move(message);
    return CommandLine::Action::Fail;
}

} // namespace

CommandLine CommandLine::parse(const std::vector<std::string>& arguments)
{
    CommandLine result;
    const std::string_view configOption = "--config";
    for (size_t i = 0; i < arguments.size() && result.Action_ == Action::Run; ++i) {
        const std::string& argument = arguments[i];
        if (argument == "-h" || argument == "--help") {
            result.Action_ = Action::ShowHelp;
        } else if (argument == "--version") {
            result.Action_ = Action::ShowVersion;
        } else if (argument == configOption || argument.rfind("--config=", 0) == 0) {
            // "--config FILE" or "--config=FILE"; the last one given counts.
            std::string file;
            if (argument == configOption) {
                if (i + 1 == arguments.size()) {
                    result.Action_ = failWith(result.Error, "option '--config' needs a file name");
                    break;
                }
                file = arguments[++i];
            } else {
                file = argument.substr(configOption.size() + 1);
            }
            if (file.empty())
                result.Action_ = failWith(result.Error, "option '--config' needs a file name");
            result.SettingsFile = file;
        } else if (!argument.empty() && argument[0] == '-') {
            result.Action_ = failWith(result.Error, "unknown option '" + argument + "'");
        } else {
            result.Action_ = failWith(result.Error, "unexpected argument '" + argument + "'");
        }
    }
    // Help and version end the program: a setting given with them is not used.
    if (result.Action_ != Action::Run)
        result.SettingsFile.clear();
    return result;
}

CommandLine CommandLine::parse(int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return parse(arguments);
}

int CommandLine::report(std::ostream& out, std::ostream& err) const
{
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
        break;
    }
    return 0;
}

void CommandLine::apply() const
{
    if (!SettingsFile.empty())
        SettingsLocation::setSettingsFile(SettingsFile);
}

std::string CommandLine::helpText()
{
    return "Usage: veltrane [OPTION]...\n"
           "Plays a recording device on an output device at once, through tone control,\n"
           "VST 2 effects, volume and balance, and records what it plays.\n"
           "\n"
           "  --config FILE  keep the settings in FILE instead of the default settings file\n"
           "  -h, --help     show this help and exit\n"
           "  --version      show the version and exit\n"
           "\n"
           "The default settings file is Vltrn.ini beside the program in a portable copy,\n"
           "and $XDG_CONFIG_HOME/veltrane/Vltrn.ini (~/.config/veltrane/Vltrn.ini) in an\n"
           "installed one. The manual page veltrane(1) says more.\n";
}

std::string CommandLine::versionText()
{
    return "Veltrane " VELTRANE_VERSION "\n";
}

// The command-line options: what each list of arguments asks for, what is printed, the exit
// status, and the settings file handed on.
#include "CommandLine.h"
#include "ExeFolder.h"
#include "SettingsLocation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Action = TCommandLine::Action;

// Each case gives the arguments and the action, settings file and error that parse must return;
// the last --config wins, the word after --config is taken as the file even when it starts with a
// dash, and order matters: --version before --bogus still shows the version, while --bogus before
// --help fails.
TEST(TCommandLine, EachArgumentListAsksForOneThing)
{
    // The error is empty unless the action is Fail, and the file is empty unless the action is
    // Run, so the --config given with --version is not reported.
    const struct {
        std::vector<std::string> arguments;
        Action action;
        std::string file;
        std::string error;
    } cases[] = {
        {{}, Action::Run, "", ""},
        {{"--config", "a.ini"}, Action::Run, "a.ini", ""},
        {{"--config=/tmp/b.ini"}, Action::Run, "/tmp/b.ini", ""},
        {{"--config", "a.ini", "--config", "c.ini"}, Action::Run, "c.ini", ""},
        {{"--config", "-odd name.ini"}, Action::Run, "-odd name.ini", ""},
        {{"--help"}, Action::ShowHelp, "", ""},
        {{"-h"}, Action::ShowHelp, "", ""},
        {{"--version"}, Action::ShowVersion, "", ""},
        {{"--config", "a.ini", "--version"}, Action::ShowVersion, "", ""},
        {{"--version", "--bogus"}, Action::ShowVersion, "", ""},
        {{"--config"}, Action::Fail, "", "option '--config' needs a file name"},
        {{"--config="}, Action::Fail, "", "option '--config' needs a file name"},
        {{"--config", ""}, Action::Fail, "", "option '--config' needs a file name"},
        {{"--bogus"}, Action::Fail, "", "unknown option '--bogus'"},
        {{"-platform", "offscreen"}, Action::Fail, "", "unknown option '-platform'"},
        {{"--configs", "x"}, Action::Fail, "", "unknown option '--configs'"},
        {{"song.wav"}, Action::Fail, "", "unexpected argument 'song.wav'"},
        {{"--bogus", "--help"}, Action::Fail, "", "unknown option '--bogus'"},
    };
    // Each argument is wrapped in brackets, so an empty one, as in {"--config", ""}, still shows
    // in a failure message as [--config][].
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += "[" + a + "]";
        const TCommandLine line = TCommandLine::parse(c.arguments);
        EXPECT_EQ(line.action(), c.action) << shown;
        EXPECT_EQ(line.settingsFile(), c.file) << shown;
        EXPECT_EQ(line.error(), c.error) << shown;
    }
}

// A command for the running instance stands alone: --minimized and --config may go with --on, two
// commands or --minimized with --status fail, --help still wins over a command, and option names
// are matched by case.
TEST(TCommandLine, CommandsForTheRunningInstanceOneAtATime)
{
    using Command = TCommandLine::Command;
    // The test's current folder is taken once, because a relative --record file is resolved
    // against it: take.wav becomes here + "/take.wav", and /srv/a/../take.mp3 is collapsed to
    // /srv/take.mp3.
    const std::string here = std::filesystem::current_path().string();
    const struct {
        std::vector<std::string> arguments;
        Action action;
        Command command;
        std::string recordFile;
        bool minimized;
        std::string error;
    } cases[] = {
        {{"--minimized"}, Action::Run, Command::None, "", true, ""},
        {{"--on"}, Action::Command, Command::On, "", false, ""},
        {{"--on", "--minimized", "--config", "a.ini"}, Action::Command, Command::On, "", true, ""},
        {{"--off"}, Action::Command, Command::Off, "", false, ""},
        {{"--toggle"}, Action::Command, Command::Toggle, "", false, ""},
        {{"--status"}, Action::Command, Command::Status, "", false, ""},
        {{"--stop-recording"}, Action::Command, Command::StopRecording, "", false, ""},
        {{"--record"}, Action::Command, Command::Record, "", false, ""},
        {{"--record", "/srv/take.wav"}, Action::Command, Command::Record, "/srv/take.wav", false, ""},
        {{"--record=/srv/a/../take.mp3"}, Action::Command, Command::Record, "/srv/take.mp3", false, ""},
        // A relative name is the command's folder's: the instance has its own current folder.
        {{"--record", "take.wav"}, Action::Command, Command::Record, here + "/take.wav", false, ""},
        // The argument after --record is an option, not a file.
        {{"--record", "--config", "a.ini"}, Action::Command, Command::Record, "", false, ""},
        {{"--record="}, Action::Fail, Command::None, "", false, "option '--record=' needs a file name"},
        {{"--status=1"}, Action::Fail, Command::None, "", false, "option '--status' takes no value"},
        {{"--on", "--off"}, Action::Fail, Command::None, "", false,
         "options '--on' and '--off' cannot be given together"},
        {{"--record", "a.wav", "--stop-recording"}, Action::Fail, Command::None, "", false,
         "options '--record' and '--stop-recording' cannot be given together"},
        {{"--status", "--minimized"}, Action::Fail, Command::None, "", false,
         "option '--minimized' cannot be given with '--status'"},
        {{"--toggle", "extra"}, Action::Fail, Command::None, "", false, "unexpected argument 'extra'"},
        {{"--status", "--help"}, Action::ShowHelp, Command::None, "", false, ""},
        {{"--ON"}, Action::Fail, Command::None, "", false, "unknown option '--ON'"},
    };
    // --record with no file, or followed by another option, leaves recordFile empty instead of
    // taking the option as a name.
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += "[" + a + "]";
        const TCommandLine line = TCommandLine::parse(c.arguments);
        EXPECT_EQ(line.action(), c.action) << shown;
        EXPECT_EQ(line.command(), c.command) << shown;
        EXPECT_EQ(line.recordFile(), c.recordFile) << shown;
        EXPECT_EQ(line.minimized(), c.minimized) << shown;
        EXPECT_EQ(line.error(), c.error) << shown;
    }
}

// report returns the process's exit status: 0 with help or version printed to out, and 2 for a
// failure, printed to err with the program name in front and a pointer to --help.
TEST(TCommandLine, ReportPrintsToTheRightStreamWithTheRightStatus)
{
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"--help"}, 0, TCommandLine::helpText(), ""},
        {{"--version"}, 0, "Veltrane 2.1\n", ""},
        {{"--nope"}, 2, "", "veltrane: unknown option '--nope'\nTry 'veltrane --help' for more information.\n"},
    };
    // Every case has at least one argument, so arguments[0] is a safe label for a failing case.
    for (const auto& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(TCommandLine::parse(c.arguments).report(out, err), c.status) << c.arguments[0];
        EXPECT_EQ(out.str(), c.out) << c.arguments[0];
        EXPECT_EQ(err.str(), c.err) << c.arguments[0];
    }
    // The help names every option.
    for (const char* option : {"--config FILE", "--help", "--version", "--minimized", "--on", "--off",
                               "--toggle", "--record [FILE]", "--stop-recording", "--status"})
        EXPECT_NE(TCommandLine::helpText().find(option), std::string::npos) << option;
}

// apply hands the parsed file on as the default settings file; without --config the default is
// Vltrn.ini in ExeFolder, which is set here to a known folder so the expected path can be spelled
// out.
TEST(TCommandLine, TheConfigFileBecomesTheDefaultSettingsFile)
{
    // ExeFolder is global, so its old value is kept and put back at the end for the tests that
    // follow.
    const std::string old = ExeFolder;
    ExeFolder = "/nowhere/program/";
    TCommandLine::parse({}).apply();
    EXPECT_EQ(TSettingsLocation::defaultSettingsFile(), "/nowhere/program/Vltrn.ini");

    TCommandLine::parse({"--config", "/srv/two.ini"}).apply();
    EXPECT_EQ(TSettingsLocation::defaultSettingsFile(), "/srv/two.ini");

    // Relative to the directory the program was started in.
    TCommandLine::parse({"--config=rel/three.ini"}).apply();
    // A relative --config name is joined to the folder the process is running in, e.g.
    // rel/three.ini becomes current_path() + "/rel/three.ini".
    EXPECT_EQ(TSettingsLocation::defaultSettingsFile(),
              (std::filesystem::current_path() / "rel/three.ini").string());

    // The settings file and ExeFolder are process-wide, so both are reset before other tests read
    // them.
    TSettingsLocation::setSettingsFile("");
    ExeFolder = old;
}

} // namespace

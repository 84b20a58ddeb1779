// Recordings that do not end by the button: a write the file system refuses part-way (a file
// size limit, a full disk) stops the recording with its reason and leaves a file that reads
// whole; a recording process killed outright leaves a file that holds all but its last seconds.
#include "RecordingFixture.h"

#include "AcmFormatTable.h"
#include "integration/codecs/CodecProbe.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using vt::codecs::TAcmFormatTable;

uint32_t le32At(const std::string& path, size_t at)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(long(at));
    uint32_t v = 0;
    in.read(reinterpret_cast<char*>(&v), 4);
    return v;
}

// A child process with its standard output on a pipe, read line by line.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& args)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        out = fdopen(fds[0], "r");
    }
    ~ChildProcess()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            wait();
        }
        if (out)
            fclose(out);
    }
    // The next line, without its end; false at the end of the output.
    bool readLine(std::string& line)
    {
        char buffer[1024];
        if (!out || !fgets(buffer, sizeof buffer, out))
            return false;
        line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        return true;
    }
    // Every line until one starts with `prefix` (true) or the output ends (false).
    bool readUntil(const std::string& prefix, std::vector<std::string>* lines = nullptr)
    {
        std::string line;
        while (readLine(line)) {
            if (lines)
                lines->push_back(line);
            if (line.rfind(prefix, 0) == 0)
                return true;
        }
        return false;
    }
    int wait()
    {
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid)
            pid = -1;
        return status;
    }

    pid_t pid = -1;
    FILE* out = nullptr;
};

std::string childProgram()
{
    return QCoreApplication::applicationDirPath().toStdString() + "/recording_child";
}

// Lets the child record until it has given the recording `seconds` of sound (paced by the sound,
// not the clock: a loaded machine starts the route late), then kills it. Returns the seconds
// given as of the kill, or -1 when the child ended first.
double recordThenKill(ChildProcess& child, double seconds)
{
    if (!child.readUntil("RECORDING"))
        return -1.0;
    std::string line;
    double given = 0.0;
    while (given < seconds && child.readLine(line))
        if (line.rfind("GIVEN ", 0) == 0)
            given = std::atof(line.c_str() + 6);
    kill(child.pid, SIGKILL);
    child.wait();
    return given >= seconds ? given : -1.0;
}

// The file reads whole: the decoder finds as many frames as the header (or, for MP3, the frame
// stream) promises, with no error. A file closed by the recorder holds exactly what its header
// says; a killed one may hold more behind it.
void expectReadsWhole(const std::string& path, bool mp3, bool closed = true)
{
    const std::string errors = vt::test::runCommand("ffmpeg -v error -i '" + path + "' -f null - 2>&1");
    EXPECT_EQ(errors, "") << path;
    const vt::test::Decoded decoded = vt::test::decodeFile(path, 2);
    EXPECT_GT(decoded.seconds(), 0.1);
    if (!mp3) {
        const uint32_t data = le32At(path, 78);
        if (closed)
            EXPECT_EQ(std::filesystem::file_size(path), 82u + data);
        else
            EXPECT_GE(std::filesystem::file_size(path), 82u + data);
        EXPECT_EQ(decoded.channels[0].size(), data / 8);
    }
}

class RecordingFaultTest : public RecordingTest {};

TEST_F(RecordingFaultTest, AFileSizeLimitStopsTheRecordingWithItsReason)
{
    // Over the limit, write() fails with EFBIG instead of the process being signalled.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);

    TMainForm& f = makeRoutedForm(48000);
    f.CheckBox2->setChecked(true);
    switchOn(f);
    const struct {
        bool mp3;
        rlim_t limit;
    } cases[] = {{false, 300000}, {true, 30000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mp3 ? "MP3" : "float WAVE");
        shown.clear();
        const std::string path = file(c.mp3 ? "limited.mp3" : "limited.wav");
        vt::test::pressRecord(f, QString::fromStdString(path), [&c](TAcmSavedialog& d) {
            if (c.mp3 == d.checkbox1->isChecked())
                d.checkbox1->click();
            if (c.mp3)
                vt::test::chooseFormat(d, TAcmFormatTable::mpegLayer3(48000, 2, 128));
        });
        ASSERT_TRUE(f.SpeedButton14->isChecked());
        const rlimit limit{c.limit, previous.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool stopped = runUntil([&] { return !f.SpeedButton14->isChecked(); }, 8000);
        setrlimit(RLIMIT_FSIZE, &previous);

        EXPECT_TRUE(stopped);
        EXPECT_FALSE(f.Recorder->isOpen());
        EXPECT_EQ(f.SpeedButton14->toolTip(), "Start Recording to Disk");
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "Recording stopped: " + QString::fromLocal8Bit(std::strerror(EFBIG)));
        EXPECT_EQ(shown[0].title, "Veltrane");
        EXPECT_LE(std::filesystem::file_size(path), c.limit);
        expectReadsWhole(path, c.mp3);
    }
    std::signal(SIGXFSZ, previousHandler);
}

TEST_F(RecordingFaultTest, AFullDiskStopsTheRecordingWithItsReason)
{
    // A small disk of its own: a tmpfs in a mount namespace of the child. The file is copied
    // out before the namespace goes.
    const std::string disk = file("disk");
    std::filesystem::create_directories(disk);
    const std::string script = "mount -t tmpfs -o size=256k vt-full '" + disk + "' || exit 99; '" +
                               childProgram() + "' '" + disk + "/full.wav' float 20; cp '" + disk +
                               "/full.wav' '" + folder + "/full.wav'";
    ChildProcess child({"unshare", "-m", "sh", "-c", script});
    std::vector<std::string> lines;
    child.readUntil("STOPPED", &lines);
    const int status = child.wait();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 99)
        GTEST_SKIP() << "this machine gives no mount namespace with a tmpfs (unshare -m)";

    std::string messages;
    for (const std::string& line : lines)
        if (line.rfind("MESSAGE ", 0) == 0)
            messages += line.substr(8) + "\n";
    EXPECT_EQ(messages, "Recording stopped: " + std::string(std::strerror(ENOSPC)) + "\n");
    expectReadsWhole(folder + "/full.wav", false);
}

TEST_F(RecordingFaultTest, AKilledRecordingKeepsAllButItsLastSeconds)
{
    const std::string path = file("killed.wav");
    ChildProcess child({childProgram(), path, "float", "60"});
    const double given = recordThenKill(child, 10.0);
    ASSERT_GE(given, 10.0);

    // The header was last brought up to date at most 2 s before the kill.
    expectReadsWhole(path, false, false);
    const vt::test::Decoded decoded = vt::test::decodeFile(path, 2);
    EXPECT_GE(decoded.seconds(), given - 3.0);
    EXPECT_LE(decoded.seconds(), given + 1.0);
}

// A FLAC stream killed before its STREAMINFO was completed: the length is unknown there, and
// the frames written decode all the same.
TEST_F(RecordingFaultTest, AKilledFlacRecordingDecodesTheFramesWritten)
{
    const std::string path = file("killed.flac");
    ChildProcess child({childProgram(), path, "flac", "60"});
    const double given = recordThenKill(child, 10.0);
    ASSERT_GE(given, 10.0);

    EXPECT_EQ(vt::test::probeFile(path).codec, "flac");
    EXPECT_EQ(vt::test::runCommand("metaflac --show-total-samples '" + path + "'"), "0\n");
    const vt::test::Decoded decoded = vt::test::decodeFile(path, 2);
    EXPECT_GE(decoded.seconds(), given - 3.0);
    EXPECT_LE(decoded.seconds(), given + 1.0);
}

}  // namespace

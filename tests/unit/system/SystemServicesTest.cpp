// Process-wide services: version, priority, processor affinity, floating-point mode, message
// presenter and starting programs, checked against what the kernel and the CPU report back.
#include "SystemServices.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xmmintrin.h>

namespace {

uint64_t affinityOf(pid_t tid)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(tid, sizeof set, &set) != 0)
        return 0;
    uint64_t mask = 0;
    for (int cpu = 0; cpu < 64; ++cpu)
        if (CPU_ISSET(cpu, &set))
            mask |= uint64_t{1} << cpu;
    return mask;
}

uint64_t lowestBit(uint64_t mask)
{
    return mask & (~mask + 1);
}

// A thread that reports its kernel id and then waits until told to end.
class ParkedThread {
public:
    ParkedThread()
        : FThread([this] {
              FTid.store(gettid());
              while (!FStop.load())
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
          })
    {
        while (FTid.load() == 0)
            std::this_thread::yield();
    }
    ~ParkedThread()
    {
        FStop.store(true);
        FThread.join();
    }
    pid_t tid() const { return FTid.load(); }

private:
    std::atomic<pid_t> FTid{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Leaves the process with the processors it had before the test.
class AffinityTest : public ::testing::Test {
protected:
    void SetUp() override { FBefore = affinityOf(0); }
    void TearDown() override { Platform::SetProcessAffinity(FBefore); }
    uint64_t FBefore = 0;
};

}  // namespace

TEST(OsVersionTest, ReportsTenUnlessATestSetsAnother)
{
    const Platform::TOsVersion version = Platform::GetOsVersion();
    EXPECT_EQ(version.major, 10);
    EXPECT_EQ(version.minor, 0);

    Platform::SetOsVersionForTesting(5, 1);
    EXPECT_EQ(Platform::GetOsVersion().major, 5);
    EXPECT_EQ(Platform::GetOsVersion().minor, 1);
    Platform::SetOsVersionForTesting(10, 0);
    EXPECT_EQ(Platform::GetOsVersion().major, 10);
}

TEST_F(AffinityTest, AllProcessorsIsTheSetTheProcessStartedWith)
{
    const uint64_t all = Platform::AllProcessorsMask();
    ASSERT_NE(all, 0u);
    EXPECT_EQ(all, FBefore);
    // Narrowing the process later does not change what "all processors" means.
    ASSERT_NE(Platform::SetProcessAffinity(lowestBit(all)), 0);
    EXPECT_EQ(affinityOf(0), lowestBit(all));
    EXPECT_EQ(Platform::AllProcessorsMask(), all);
}

TEST_F(AffinityTest, MaskReachesAThreadAlreadyRunningAndIsWidenedAgain)
{
    const uint64_t all = Platform::AllProcessorsMask();
    const uint64_t first = lowestBit(all);
    ParkedThread other;
    ASSERT_EQ(affinityOf(other.tid()), all);

    EXPECT_NE(Platform::SetProcessAffinity(first), 0);
    EXPECT_EQ(affinityOf(0), first);
    EXPECT_EQ(affinityOf(other.tid()), first);

    EXPECT_NE(Platform::SetProcessAffinity(all), 0);
    EXPECT_EQ(affinityOf(0), all);
    EXPECT_EQ(affinityOf(other.tid()), all);
}

TEST_F(AffinityTest, ThreadStartedWhileNarrowIsWidenedToo)
{
    // A plug-in may start threads while the process runs on one processor; they inherit the
    // narrow mask and must be widened along with the rest.
    const uint64_t all = Platform::AllProcessorsMask();
    if (all == lowestBit(all))
        GTEST_SKIP() << "only one processor available";
    ASSERT_NE(Platform::SetProcessAffinity(lowestBit(all)), 0);
    ParkedThread startedMeanwhile;
    ASSERT_EQ(affinityOf(startedMeanwhile.tid()), lowestBit(all));

    ASSERT_NE(Platform::SetProcessAffinity(all), 0);
    EXPECT_EQ(affinityOf(startedMeanwhile.tid()), all);
}

TEST_F(AffinityTest, CalledFromAnotherThreadReachesTheMainThread)
{
    const uint64_t all = Platform::AllProcessorsMask();
    int result = 0;
    std::thread([&] { result = Platform::SetProcessAffinity(lowestBit(all)); }).join();
    EXPECT_NE(result, 0);
    EXPECT_EQ(affinityOf(0), lowestBit(all));
}

TEST_F(AffinityTest, UnusableMasksAreRefusedAndChangeNothing)
{
    EXPECT_EQ(Platform::SetProcessAffinity(0), 0);
    EXPECT_EQ(affinityOf(0), FBefore);

    // Processors the process may not use: the highest bit is far beyond this machine.
    const uint64_t outside = ~Platform::AllProcessorsMask() & (uint64_t{1} << 63);
    if (outside != 0) {
        EXPECT_EQ(Platform::SetProcessAffinity(outside), 0);
        EXPECT_EQ(affinityOf(0), FBefore);
    }
}

TEST(PriorityTest, RaisesEveryThreadToMinusTen)
{
    errno = 0;
    const int before = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    ParkedThread other;

    Platform::RaiseProcessPriority();
    const bool raised = getpriority(PRIO_PROCESS, 0) == -10;
    if (!raised && geteuid() != 0)
        GTEST_SKIP() << "raising the priority needs root here";
    EXPECT_TRUE(raised);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(other.tid())), -10);
    {
        ParkedThread later;  // threads started afterwards inherit it
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(later.tid())), -10);
    }

    // Back to where the test runner was.
    setpriority(PRIO_PROCESS, 0, before);
    setpriority(PRIO_PROCESS, static_cast<id_t>(other.tid()), before);
}

TEST(PriorityTest, WithoutPermissionNothingChangesAndNothingFails)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An unprivileged user may not lower its nice value.
        if (geteuid() == 0 && setuid(65534) != 0)
            _exit(3);
        errno = 0;
        const int before = getpriority(PRIO_PROCESS, 0);
        Platform::RaiseProcessPriority();
        _exit(getpriority(PRIO_PROCESS, 0) == before ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {

unsigned short x87ControlWord()
{
    unsigned short word = 0;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}

void setX87ControlWord(unsigned short word)
{
    asm volatile("fldcw %0" : : "m"(word));
}

// Restores the thread's floating-point mode after each test.
class FpuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FControlWord = x87ControlWord();
        FMxcsr = _mm_getcsr();
    }
    void TearDown() override
    {
        setX87ControlWord(FControlWord);
        _mm_setcsr(FMxcsr);
    }
    unsigned short FControlWord = 0;
    unsigned int FMxcsr = 0;
};

}  // namespace

TEST_F(FpuTest, SetsControlWordAndSseMode)
{
    // Start from the opposite: x87 at extended precision rounding toward zero with the
    // invalid-operation exception unmasked, SSE with several exceptions unmasked and rounding
    // toward zero, flush-to-zero on.
    setX87ControlWord(0x0F7E);
    _mm_setcsr(0x6000 | 0x8000 | 0x0C00);

    Platform::SetFpuControlWord();

    // Bit 6 is reserved and reads back as set on current processors; every field that
    // matters (exception masks, precision, rounding, infinity control) must match.
    EXPECT_EQ(x87ControlWord() & 0x1F3F, 0x023F) << std::hex << x87ControlWord();
    const unsigned int mxcsr = _mm_getcsr();
    EXPECT_EQ(mxcsr & 0x1F80u, 0x1F80u) << std::hex << mxcsr;  // all exceptions masked
    EXPECT_EQ(mxcsr & 0x6000u, 0u) << std::hex << mxcsr;       // round to nearest
    EXPECT_EQ(mxcsr & 0x8000u, 0x8000u) << std::hex << mxcsr;  // flush-to-zero left alone
}

TEST_F(FpuTest, ArithmeticFollowsTheMode)
{
    setX87ControlWord(0x0F7F);  // round toward zero, 64-bit precision
    _mm_setcsr((_mm_getcsr() & ~0x6000u) | 0x6000u);
    Platform::SetFpuControlWord();

    // SSE rounds to nearest: 1/3 in single precision rounds up in its last bit.
    volatile float one = 1.0f, three = 3.0f;
    const float third = one / three;
    uint32_t bits = 0;
    std::memcpy(&bits, &third, sizeof bits);
    EXPECT_EQ(bits, 0x3EAAAAABu);

    // Division by zero is masked: it gives infinity instead of a trap.
    volatile double zero = 0.0;
    EXPECT_TRUE(std::isinf(1.0 / zero));

    // The x87 unit works at 53-bit precision: 1/3 in extended format equals the double result.
    volatile long double oneL = 1.0L, threeL = 3.0L;
    const long double thirdL = oneL / threeL;
    EXPECT_EQ(thirdL, static_cast<long double>(1.0 / 3.0));
}

TEST(MessagePresenterTest, ReplacementReceivesTheMessageAndReturnsThePrevious)
{
    struct Shown {
        QString text, title;
        Platform::MessageIcon icon;
    };
    std::vector<Shown> first, second;
    const Platform::MessagePresenter original = Platform::SetMessagePresenter(
        [&](const QString& text, const QString& title, Platform::MessageIcon icon) {
            first.push_back({text, title, icon});
        });

    Platform::ShowMessage(QStringLiteral("VST Plugin_2 cannot be loaded!\r\nMake sure"),
                          QStringLiteral("Veltrane"), Platform::MessageIcon::Error);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].text, QStringLiteral("VST Plugin_2 cannot be loaded!\r\nMake sure"));
    EXPECT_EQ(first[0].title, QStringLiteral("Veltrane"));
    EXPECT_EQ(first[0].icon, Platform::MessageIcon::Error);

    Platform::MessagePresenter previous = Platform::SetMessagePresenter(
        [&](const QString& text, const QString& title, Platform::MessageIcon icon) {
            second.push_back({text, title, icon});
        });
    ASSERT_TRUE(previous);
    Platform::ShowMessage(QStringLiteral("b"), QStringLiteral("t"), Platform::MessageIcon::Warning);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].icon, Platform::MessageIcon::Warning);
    EXPECT_EQ(first.size(), 1u);

    // Putting the returned presenter back routes messages to it again.
    Platform::SetMessagePresenter(previous);
    Platform::ShowMessage(QStringLiteral("c"), QStringLiteral("t"),
                          Platform::MessageIcon::Information);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].text, QStringLiteral("c"));
    EXPECT_EQ(first[1].icon, Platform::MessageIcon::Information);

    Platform::SetMessagePresenter(original);
}

namespace {

// Writes a script that stores each argument it gets, NUL-terminated, in `out`.
QString writeArgumentRecorder(const QString& folder, const QString& name, const QString& out)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    script.write("#!/bin/sh\n"
                 "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + out.toUtf8() + ".part'\n"
                 "mv '" + out.toUtf8() + ".part' '" + out.toUtf8() + "'\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QStringList waitForArguments(const QString& out)
{
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(out) && timer.elapsed() < 10000)
        QThread::msleep(20);
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<no output>")};
    QStringList arguments;
    for (const QByteArray& part : file.readAll().split('\0'))
        arguments << QString::fromUtf8(part);
    arguments.removeLast();  // after the last terminator
    return arguments;
}

}  // namespace

TEST(StartProgramTest, ArgumentsArriveVerbatimWithoutAShell)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("args"));
    const QString program =
        writeArgumentRecorder(dir.path(), QStringLiteral("stand in.sh"), out);
    ASSERT_FALSE(program.isEmpty());

    const QStringList arguments = {
        QStringLiteral("--tab=4"),       QStringLiteral("two words"),
        QStringLiteral("$HOME"),         QStringLiteral("a;b && c"),
        QStringLiteral("`id`"),          QStringLiteral("$(touch pwned)"),
        QStringLiteral("it's \"quoted\""), QStringLiteral("*"),
        QString(),                       QStringLiteral("line\nbreak"),
        QStringLiteral("Grüße"),
    };
    ASSERT_TRUE(Platform::StartProgram(program, arguments));
    EXPECT_EQ(waitForArguments(out), arguments);
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("pwned"))));
}

TEST(StartProgramTest, MissingProgramFails)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(Platform::StartProgram(dir.filePath(QStringLiteral("no-such-program")), {}));
    EXPECT_FALSE(Platform::StartProgram(QString(), {QStringLiteral("x")}));
    // A command line is a file name here, not something a shell would split.
    EXPECT_FALSE(Platform::StartProgram(QStringLiteral("true; false"), {}));
}

namespace {

// Receives the URLs the desktop would open for one scheme.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

}  // namespace

TEST(OpenUrlTest, HandsTheUrlToTheDesktopUnchanged)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("veltrane-test"), &catcher, "open");
    const QUrl url(QStringLiteral("veltrane-test://host/help/mp3.html?x=a%20b#part"));
    EXPECT_TRUE(Platform::OpenUrl(url));
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls.front(), url);
    QDesktopServices::unsetUrlHandler(QStringLiteral("veltrane-test"));

    EXPECT_FALSE(Platform::OpenUrl(QUrl()));
}

#include "SystemServicesTest.moc"

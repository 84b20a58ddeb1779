// The library's two audio threads run at real-time priority where the system allows it, with the
// process's real-time CPU limit set; without the right to it (no CAP_SYS_NICE) they run as
// ordinary threads and the sound still flows.
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "AudioTestKit.h"
#include "PulseServer.h"

using namespace vt::test;

namespace {

// Scheduling policy of each of our threads by name.
std::map<std::string, int> policies()
{
    std::map<std::string, int> out;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* e = dir ? readdir(dir) : nullptr) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        out[name] = sched_getscheduler(std::atoi(e->d_name)) & ~SCHED_RESET_ON_FORK;
    }
    if (dir)
        closedir(dir);
    return out;
}

// Opens both devices and routes a tone through a push stream: both loops run.
class RealtimeTest : public AudioLibraryTest {
protected:
    PulseServer server;
};

}  // namespace

TEST_F(RealtimeTest, AudioThreadsRunAtRealTimePriorityWhereAllowed)
{
    ASSERT_TRUE(BASS_Init(outputDeviceFor(server.sinkName(0)), 48000, 0, nullptr, nullptr));
    ASSERT_TRUE(BASS_RecordInit(recordDeviceFor(server.sineSourceName())));
    const HSTREAM s = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
    ASSERT_NE(s, 0u);
    StreamFeeder feeder(s, 48000, true, [](float* f, size_t n, uint64_t) { std::fill(f, f + 2 * n, 0.1f); });
    feeder.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_PLAYING));
    feeder.stop();

    // The child run below sets this: it has no right to real-time scheduling.
    const bool allowed = std::getenv("VT_EXPECT_NO_REALTIME") == nullptr;
    const auto p = policies();
    ASSERT_TRUE(p.count("vt-playback") && p.count("vt-record"));
    for (const char* name : {"vt-playback", "vt-record"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(p.at(name), allowed ? SCHED_FIFO : SCHED_OTHER);
    }
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &limit), 0);
    EXPECT_NE(limit.rlim_cur, RLIM_INFINITY);
    EXPECT_LE(limit.rlim_cur, limit.rlim_max);
}

// The same test in a child process without CAP_SYS_NICE: the threads stay ordinary and the
// stream still plays.
TEST(RealtimeFallback, WithoutTheRightTheThreadsStayOrdinaryAndPlay)
{
    if (std::getenv("VT_EXPECT_NO_REALTIME"))
        GTEST_SKIP() << "already the child";
    std::string self(4096, '\0');
    self.resize(size_t(readlink("/proc/self/exe", self.data(), self.size())));
    setenv("VT_EXPECT_NO_REALTIME", "1", 1);
    const ProcessResult r = runProcess({"setpriv", "--inh-caps=-sys_nice", "--bounding-set=-sys_nice", self,
                                        "--gtest_filter=RealtimeTest.*", "--gtest_color=no"});
    unsetenv("VT_EXPECT_NO_REALTIME");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

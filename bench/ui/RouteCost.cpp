// What routing costs the process: the main window routes the private server's sine to a null
// sink, with the meters running, and the processor time of every thread of the process over a
// stretch of routing is read from /proc/self/task/*/schedstat (the audio library names its threads:
// vt-playback, vt-record, vt-devicewatch). Prints a table per thread and the whole process, in
// percent of one core. Needs an X display.
//   route_cost [--seconds=S] [--mode=1|2|3] [--buffer=MS] [--block=MS] [--16bit] [--load]
//     --seconds  how long the routing is measured (30 by default), after 3 s of settling
//     --mode     output mode: 1 "Safe buffer", 2 "Low lag", 3 "No buffer" (default: the
//                window's own start value)
//     --buffer   the buffer box in ms (default: the window's own start value)
//     --block    the capture block, 20, 10 or 5 ms (default: the program's own, 20)
//     --16bit    16-bit samples instead of the start value's float
//     --load     every processor kept awake at the lowest priority by a child process, busy three
//                quarters of the time, as the continuity tests do (its time is not counted)
#include "EventLoopWait.h"
#include "MachineStalls.h"
#include "Main.h"
#include "WindowBench.h"
#include "cmpLedLadder.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

struct ThreadTimes {
    std::string name;
    double seconds = 0;    // on a processor
    double switches = 0;   // times it gave up the processor (waited), so about its wake-ups
};

// Every thread of the process now, by id: its name (/proc/self/task/*/comm) and the processor
// time it has used (the first field of its schedstat, in nanoseconds), and how often it waited.
std::map<int, ThreadTimes> threadTimes()
{
    std::map<int, ThreadTimes> result;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream comm(it->path() / "comm"), schedstat(it->path() / "schedstat"), status(it->path() / "status");
        ThreadTimes t;
        unsigned long long ns = 0;
        if (!std::getline(comm, t.name) || !(schedstat >> ns))
            continue;
        t.seconds = double(ns) * 1e-9;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                t.switches = std::atof(line.c_str() + 24);
        result[std::atoi(it->path().filename().c_str())] = t;
    }
    return result;
}

// Runs the event loop for `ms` milliseconds, sleeping between events as the program's own loop
// does (runUntil polls, which would be the window's cost).
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double processSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// A child process that keeps every processor awake until it is ended.
pid_t startLoad()
{
    const pid_t pid = fork();
    if (pid == 0) {
        vt::test::BusyProcessors busy;
        pause();
        _exit(0);
    }
    return pid;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 30;
    int mode = 0;
    int bufferMs = 0;
    int blockMs = 0;
    bool sixteen = false, load = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strncmp(argv[i], "--seconds=", 10))
            seconds = std::atof(argv[i] + 10);
        else if (!std::strncmp(argv[i], "--mode=", 7))
            mode = std::atoi(argv[i] + 7);
        else if (!std::strncmp(argv[i], "--buffer=", 9))
            bufferMs = std::atoi(argv[i] + 9);
        else if (!std::strncmp(argv[i], "--block=", 8))
            blockMs = std::atoi(argv[i] + 8);
        else if (!std::strcmp(argv[i], "--16bit"))
            sixteen = true;
        else if (!std::strcmp(argv[i], "--load"))
            load = true;
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    vt::bench::TWindowBench bench(argc, argv);
    if (!bench.ready())
        return 1;
    TMainForm form;
    form.show();
    vt::bench::TWindowBench::routeTone(form);
    if (mode == 1)
        form.rbDS->click();
    else if (mode == 2)
        form.rbWASAPI->click();
    else if (mode == 3)
        form.rbWASAPIbl->click();
    if (bufferMs > 0)
        form.Edit1->setText(QString::number(bufferMs));
    if (blockMs > 0) {
        form.Options.CaptureBlockMs = blockMs;
        form.applyOptions();
    }
    if (sixteen && form.CheckBox2->isChecked())
        form.CheckBox2->click();

    const pid_t loadPid = load ? startLoad() : -1;
    form.ckActive->click();
    if (!vt::test::runUntil([&] { return form.LedLadder1->Position() > 0; }, 5000)) {
        std::fprintf(stderr, "the route did not start (no meter)\n");
        return 1;
    }
    runFor(3000);

    const auto before = threadTimes();
    const double processBefore = processSeconds();
    QElapsedTimer clock;
    clock.start();
    runFor(int(seconds * 1000));
    const double elapsed = double(clock.nsecsElapsed()) * 1e-9;
    const auto after = threadTimes();
    const double process = processSeconds() - processBefore;
    form.ckActive->click();
    if (loadPid > 0) {
        kill(loadPid, SIGTERM);
        waitpid(loadPid, nullptr, 0);
    }

    // By name: threads of one name (the window toolkit's helpers) are summed.
    std::map<std::string, ThreadTimes> byName;
    for (const auto& [tid, t] : after) {
        const auto was = before.find(tid);
        ThreadTimes& row = byName[tid == getpid() ? "(window) " + t.name : t.name];
        row.seconds += t.seconds - (was != before.end() ? was->second.seconds : 0.0);
        row.switches += t.switches - (was != before.end() ? was->second.switches : 0.0);
    }
    std::vector<std::pair<std::string, ThreadTimes>> rows(byName.begin(), byName.end());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.seconds > b.second.seconds; });
    std::printf("%s, %d ms block, %.0f s of routing%s\n\n| thread | %% of a core | waits per second |\n|---|---|---|\n",
                qPrintable(QString("mode %1, buffer %2 ms, %3")
                               .arg(form.rbWASAPIbl->isChecked() ? 3 : form.rbWASAPI->isChecked() ? 2 : 1)
                               .arg(form.Edit1->text())
                               .arg(form.CheckBox2->isChecked() ? "float" : "16-bit")),
                form.Route.State.CaptureBlockMs, elapsed, load ? ", processors kept busy" : "");
    for (const auto& [name, t] : rows)
        if (t.seconds > 0)
            std::printf("| %s | %.2f | %.0f |\n", name.c_str(), 100.0 * t.seconds / elapsed, t.switches / elapsed);
    std::printf("| **whole process** | **%.2f** | |\n", 100.0 * process / elapsed);
    std::fflush(stdout);
    form.close();
    return bench.messages() == 0 ? 0 : 1;
}

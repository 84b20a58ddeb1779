// ON/OFF cycles through the main window: the private server's sine routed to a null sink, the
// meters running and the gain plug-in started in slot 1 at each ON, as a user would leave it
// for days. Prints the resident memory, descriptors and threads after chosen cycles, and the
// time a cycle takes. Needs an X display.
// The heap column is what malloc has handed out and not got back (mallinfo2), which grows with
// a leak but not with fragmentation.
//   onoff_cycles [--cycles=N] [--no-plugin]   (1000 cycles by default)
#include "Dynamic_Bassvst.h"
#include "EffectSlots.h"
#include "EffectSlotState.h"
#include "EventLoopWait.h"
#include "Main.h"
#include "ProcessCounts.h"
#include "WindowBench.h"
#include "cmpLedLadder.h"

#include <QElapsedTimer>
#include <QPushButton>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

int main(int argc, char** argv)
{
    int cycles = 1000;
    bool plugin = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strncmp(argv[i], "--cycles=", 9))
            cycles = std::atoi(argv[i] + 9);
        else if (!std::strcmp(argv[i], "--no-plugin"))
            plugin = false;
    }
    vt::bench::TWindowBench bench(argc, argv);
    if (!bench.ready())
        return 1;
    const char* bin = std::getenv("VELTRANE_BIN_DIR");
    const std::string binDir = bin ? bin : VELTRANE_DEFAULT_BIN_DIR;
    if (!LoadBassVstLibrary(binDir + "/bass_vst.so")) {
        std::fprintf(stderr, "bass_vst.so not found in %s\n", binDir.c_str());
        return 1;
    }
    TMainForm form;
    EffectSlot[0].SlotPluginPath = binDir + "/VST/VeltraneGain.so";
    EffectSlot[0].SlotAutoloadAtOn = plugin;
    form.show();
    vt::bench::TWindowBench::routeTone(form);

    const std::set<int> reported = {1, 2, 10, 50, 100, 250, 500, 750, 1000, cycles};
    std::printf("| cycle | RSS MiB | heap KiB | fds | threads | ms per cycle |\n|---|---|---|---|---|---|\n");
    QElapsedTimer clock;
    clock.start();
    int lastReported = 0;
    int silentCycles = 0;
    for (int i = 1; i <= cycles; ++i) {
        form.ckActive->click();
        if (!vt::test::runUntil([&] { return form.LedLadder1->Position() > 0; }, 3000) || SlotRunning(0) != plugin)
            ++silentCycles;
        form.ckActive->click();
        vt::test::runUntil([&] { return form.LedLadder1->Position() == 0; }, 1000);
        if (reported.count(i)) {
            const vt::test::ProcessCounts counts = vt::test::ProcessCounts::now();
            std::printf("| %d | %.1f | %.0f | %d | %d | %.0f |\n", i, counts.rssKb / 1024.0,
                        double(mallinfo2().uordblks) / 1024.0, counts.fds,
                        counts.threads, double(clock.elapsed()) / (i - lastReported));
            std::fflush(stdout);
            clock.restart();
            lastReported = i;
        }
    }
    std::printf("\ncycles without meter or plug-in: %d, messages: %d\n", silentCycles, bench.messages());
    form.close();
    return silentCycles == 0 && bench.messages() == 0 ? 0 : 1;
}

// ON and OFF through the window, again and again, with the meters running and a plug-in that
// starts in its slot at each ON: after one warm-up cycle every cycle ends with exactly the file
// descriptors and threads the process had before it.
#include "SlotFixture.h"

#include "ProcessCounts.h"

#include <QThreadPool>

namespace vt::test {
namespace {

using OnOffCycleTest = SlotTest;

TEST_F(OnOffCycleTest, EachCycleGivesBackEveryDescriptorAndThread)
{
    // Qt's shared thread pool keeps an idle thread (and its event descriptor) for 30 s, and starts
    // a second one when Qt's own work there overlaps: those are Qt's, not the route's, and are let
    // go as soon as they are idle.
    QThreadPool::globalInstance()->setExpiryTimeout(50);
    EffectSlot[0].SlotPluginPath = gainPath();
    EffectSlot[0].SlotAutoloadAtOn = true;
    makeRoutedForm(false);

    // One cycle: ON until the meters show the sine and the plug-in runs, then OFF until the
    // meters are back at 0.
    auto cycle = [&] {
        setOn(true);
        EXPECT_TRUE(runUntil([&] { return form->LedLadder1->Position() > 0; }, 3000)) << "no meter";
        EXPECT_TRUE(SlotRunning(0));
        setOn(false);
        EXPECT_TRUE(runUntil([&] { return form->LedLadder1->Position() == 0; }, 1000));
        EXPECT_FALSE(SlotRunning(0));
    };
    // What is left after a cycle may take a moment to go (a thread ending after its join was
    // asked for): polled, never timed.
    auto settledTo = [&](const ProcessCounts& before) {
        runUntil([&] {
            const ProcessCounts now = ProcessCounts::now();
            return now.fds == before.fds && now.threads == before.threads;
        }, 2000);
        return ProcessCounts::now(true);
    };

    cycle();  // warm-up: what the first ON makes once and keeps (the plug-in's trial included)
    pump();
    const ProcessCounts start = ProcessCounts::now(true);
    for (int i = 1; i <= 50; ++i) {
        cycle();
        const ProcessCounts after = settledTo(start);
        ASSERT_EQ(after.fds, start.fds) << "cycle " << i << "\nbefore:\n" << start.described
                                        << "after:\n" << after.described;
        ASSERT_EQ(after.threads, start.threads) << "cycle " << i << "\nbefore:\n" << start.described
                                                << "after:\n" << after.described;
    }
    EXPECT_TRUE(shown.empty()) << shown.front().text.toStdString();
}

}  // namespace
}  // namespace vt::test

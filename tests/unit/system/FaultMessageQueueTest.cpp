// The fault message queue: several producer threads at once (the playback thread, the recording
// thread, the user interface thread) to the user interface thread's event loop.
#include "FaultMessageQueue.h"

#include "AllocationWatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Runs the event loop until `done` or `ms` passed.
template <class Done>
bool runUntil(Done done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

}  // namespace

// Producers race for the slots of a small queue, which fills, drains and wraps around many
// times: every message arrives once, each producer's in the order it posted them, on the owner's
// thread, and no producer allocates.
TEST(FaultMessageQueueTest, MessagesOfProducersAtOnceArriveAllAndInTheirOrder)
{
    struct Case {
        std::size_t capacity;
        int producers;
        int32_t perProducer;
    };
    for (const Case c : {Case{2, 2, 2000}, Case{4, 3, 5000}, Case{32, 4, 5000}}) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", " << c.producers << " producers");
        TFaultMessageQueue queue(c.capacity);
        std::vector<std::vector<int32_t>> received(size_t(c.producers));
        int total = 0;
        QObject::connect(&queue, &TFaultMessageQueue::Message, &queue, [&](uint32_t producer, int32_t n) {
            ASSERT_LT(producer, received.size());
            received[producer].push_back(n);
            ++total;
        });
        std::atomic<long> allocations{0};
        std::vector<std::thread> threads;
        for (int p = 0; p < c.producers; ++p)
            threads.emplace_back([&, p] {
                vt::test::watchAllocations = true;
                for (int32_t n = 0; n < c.perProducer; ++n)
                    while (!queue.Post(uint32_t(p), n))
                        std::this_thread::yield();
                vt::test::watchAllocations = false;
                allocations.fetch_add(vt::test::allocationsSeen);
            });
        const int expected = c.producers * c.perProducer;
        const bool complete = runUntil([&] { return total >= expected; }, 60000);
        for (std::thread& t : threads)
            t.join();
        ASSERT_TRUE(complete) << "received " << total << " of " << expected;
        runUntil([] { return false; }, 50);
        EXPECT_EQ(total, expected);
        for (int p = 0; p < c.producers; ++p) {
            ASSERT_EQ(received[size_t(p)].size(), size_t(c.perProducer)) << "producer " << p;
            for (int32_t n = 0; n < c.perProducer; ++n)
                ASSERT_EQ(received[size_t(p)][size_t(n)], n) << "producer " << p;
        }
        EXPECT_EQ(allocations.load(), 0);
    }
}

// Full at its capacity (two at least, whatever was asked): new messages are dropped.
TEST(FaultMessageQueueTest, FullQueueDropsNewMessagesAndKeepsTheOldOnes)
{
    TFaultMessageQueue queue(1);
    std::vector<int32_t> seen;
    QObject::connect(&queue, &TFaultMessageQueue::Message, &queue, [&](uint32_t, int32_t n) { seen.push_back(n); });
    EXPECT_TRUE(queue.Post(1, 10));
    EXPECT_TRUE(queue.Post(2, 20));
    EXPECT_FALSE(queue.Post(3, 30));
    ASSERT_TRUE(runUntil([&] { return seen.size() >= 2; }, 5000));
    EXPECT_EQ(seen, (std::vector<int32_t>{10, 20}));
    EXPECT_TRUE(queue.Post(3, 30));
    ASSERT_TRUE(runUntil([&] { return seen.size() >= 3; }, 5000));
    EXPECT_EQ(seen.back(), 30);
}

// The window answers a fault with a message box, whose nested event loop drains the queue too:
// each message is still delivered once, in order.
TEST(FaultMessageQueueTest, NestedEventLoopInAHandlerDeliversEachMessageOnce)
{
    TFaultMessageQueue queue(8);
    std::vector<int32_t> seen;
    QObject::connect(&queue, &TFaultMessageQueue::Message, &queue, [&](uint32_t, int32_t n) {
        seen.push_back(n);
        if (n == 0) {
            queue.Post(0, 3);
            runUntil([] { return false; }, 100);
        }
    });
    for (int32_t n = 0; n < 3; ++n)
        ASSERT_TRUE(queue.Post(0, n));
    runUntil([&] { return seen.size() >= 4; }, 5000);
    runUntil([] { return false; }, 100);
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2, 3}));
}

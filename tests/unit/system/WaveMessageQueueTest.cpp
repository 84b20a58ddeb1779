// The meter message queue between a producer thread and the user interface thread's event loop.
#include "WaveMessageQueue.h"

#include "AllocationWatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using vt::test::allocationsSeen;
using vt::test::watchAllocations;

namespace {

struct Received {
    uint32_t wParam;
    int32_t lParam;
    bool operator==(const Received&) const = default;
};

// Collects every message the queue emits, and the thread it arrived on.
class Collector {
public:
    explicit Collector(TWaveMessageQueue& queue)
    {
        QObject::connect(&queue, &TWaveMessageQueue::Message, &queue,
                         [this](uint32_t w, int32_t l) {
                             if (QThread::currentThread() != QCoreApplication::instance()->thread())
                                 ++FForeignThread;
                             FMessages.push_back({w, l});
                         });
    }
    const std::vector<Received>& messages() const { return FMessages; }
    int foreignThreadDeliveries() const { return FForeignThread; }

    // Runs the event loop until `count` messages arrived or `ms` passed.
    bool waitFor(std::size_t count, int ms = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        while (FMessages.size() < count && timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return FMessages.size() >= count;
    }

private:
    std::vector<Received> FMessages;
    int FForeignThread = 0;
};

// Lets the event loop run for a while so that anything pending is delivered.
void settle(int ms = 100)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

// Capacity, and how many messages go through it: enough to wrap around many times.
class QueueCapacityTest : public ::testing::TestWithParam<std::pair<std::size_t, uint32_t>> {};

TEST_P(QueueCapacityTest, ProducerThreadMessagesArriveAllAndInOrder)
{
    // The producer posts in bursts with short pauses, so the queue fills, runs dry and wraps
    // around many times: a lost wake-up shows as a stall, a race as a wrong or repeated message.
    const std::size_t capacity = GetParam().first;
    const uint32_t count = GetParam().second;
    TWaveMessageQueue queue(capacity);
    Collector collector(queue);
    std::atomic<long> producerAllocations{-1};
    std::atomic<long> rejected{0};

    std::thread producer([&] {
        watchAllocations = true;
        for (uint32_t i = 0; i < count; ++i) {
            while (!queue.Post(i, -static_cast<int32_t>(i) * 3))
                rejected.fetch_add(1, std::memory_order_relaxed), std::this_thread::yield();
            if (i % 499 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        watchAllocations = false;
        producerAllocations.store(allocationsSeen);
    });

    const bool complete = collector.waitFor(count);
    producer.join();
    ASSERT_TRUE(complete) << "received " << collector.messages().size() << " of " << count;
    settle(50);
    ASSERT_EQ(collector.messages().size(), count);
    for (uint32_t i = 0; i < count; ++i)
        ASSERT_EQ(collector.messages()[i], (Received{i, -static_cast<int32_t>(i) * 3})) << i;
    EXPECT_EQ(collector.foreignThreadDeliveries(), 0);
    EXPECT_EQ(producerAllocations.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Capacities, QueueCapacityTest,
                         ::testing::Values(std::pair<std::size_t, uint32_t>{1, 3000},
                                           std::pair<std::size_t, uint32_t>{3, 6000},
                                           std::pair<std::size_t, uint32_t>{256, 40000}));

TEST(WaveMessageQueueTest, FullQueueDropsNewMessagesAndKeepsTheOldOnes)
{
    TWaveMessageQueue queue(4);
    Collector collector(queue);
    EXPECT_EQ(queue.capacity(), 4u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_TRUE(queue.Post(999, static_cast<int32_t>(i)));
    EXPECT_FALSE(queue.Post(999, 100));
    EXPECT_FALSE(queue.Post(999, 101));

    ASSERT_TRUE(collector.waitFor(4, 5000));
    settle();
    const std::vector<Received> expected = {{999, 0}, {999, 1}, {999, 2}, {999, 3}};
    EXPECT_EQ(collector.messages(), expected);

    // Drained, it takes messages again.
    EXPECT_TRUE(queue.Post(999, 0));
    ASSERT_TRUE(collector.waitFor(5, 5000));
    EXPECT_EQ(collector.messages().back(), (Received{999, 0}));
}

TEST(WaveMessageQueueTest, ZeroCapacityStillHoldsOneMessage)
{
    TWaveMessageQueue queue(0);
    Collector collector(queue);
    EXPECT_TRUE(queue.Post(1, 2));
    EXPECT_FALSE(queue.Post(3, 4));
    ASSERT_TRUE(collector.waitFor(1, 5000));
    EXPECT_EQ(collector.messages().front(), (Received{1, 2}));
}

TEST(WaveMessageQueueTest, FullRangeOfValuesPassesUnchanged)
{
    TWaveMessageQueue queue(8);
    Collector collector(queue);
    const std::vector<Received> values = {
        {999, (100 << 16) | 100}, {999, 0}, {0xFFFFFFFFu, -1}, {0, INT32_MIN}, {999, INT32_MAX},
        {999, static_cast<int32_t>(0xFFFF0000u)}};
    for (const Received& v : values)
        ASSERT_TRUE(queue.Post(v.wParam, v.lParam));
    ASSERT_TRUE(collector.waitFor(values.size(), 5000));
    EXPECT_EQ(collector.messages(), values);
}

TEST(WaveMessageQueueTest, NestedEventLoopInAHandlerDeliversEachMessageOnce)
{
    // A handler that opens a nested event loop (a message box, say) must not see a message
    // twice, nor make the outer delivery repeat or skip one.
    TWaveMessageQueue queue(16);
    std::vector<int32_t> seen;
    QObject::connect(&queue, &TWaveMessageQueue::Message, &queue, [&](uint32_t, int32_t l) {
        seen.push_back(l);
        if (l == 0) {
            queue.Post(0, 3);
            settle(100);
        }
    });
    for (int32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(queue.Post(0, i));
    QElapsedTimer timer;
    timer.start();
    while (seen.size() < 4 && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    settle();
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST(WaveMessageQueueTest, DeliveredOnTheOwnersThreadWhenItLivesElsewhere)
{
    // The queue belongs to a worker thread with its own event loop; a third thread posts.
    QThread worker;
    worker.start();
    auto* queue = new TWaveMessageQueue(32);
    queue->moveToThread(&worker);
    std::atomic<int> delivered{0};
    std::atomic<int> wrongThread{0};
    QObject::connect(queue, &TWaveMessageQueue::Message, queue, [&](uint32_t, int32_t) {
        if (QThread::currentThread() != &worker)
            ++wrongThread;
        ++delivered;
    });

    std::thread([&] {
        for (int i = 0; i < 100; ++i)
            while (!queue->Post(999, i))
                std::this_thread::yield();
    }).join();
    QElapsedTimer timer;
    timer.start();
    while (delivered.load() < 100 && timer.elapsed() < 10000)
        QThread::msleep(5);
    EXPECT_EQ(delivered.load(), 100);
    EXPECT_EQ(wrongThread.load(), 0);

    QMetaObject::invokeMethod(queue, [queue] { delete queue; }, Qt::BlockingQueuedConnection);
    worker.quit();
    worker.wait();
}

TEST(WaveMessageQueueTest, DestroyedWithMessagesPending)
{
    auto queue = std::make_unique<TWaveMessageQueue>(8);
    int delivered = 0;
    QObject::connect(queue.get(), &TWaveMessageQueue::Message, queue.get(),
                     [&](uint32_t, int32_t) { ++delivered; });
    ASSERT_TRUE(queue->Post(1, 1));
    ASSERT_TRUE(queue->Post(2, 2));
    queue.reset();
    settle();
    EXPECT_EQ(delivered, 0);
}

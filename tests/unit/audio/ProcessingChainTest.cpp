// The processing chain's order: higher priority first, equal priorities in the order they were
// set, whatever order they arrive in; taking entries out keeps the order of the rest.
#include <gtest/gtest.h>

#include <vector>

#include "ProcessingChain.h"

using namespace vt::audio;
using vt::THandleKind;
using vt::THandleTable;

namespace {

// Each callback appends its `user` tag to the call log.
std::vector<int>* callLog = nullptr;
void logCall(HDSP, DWORD, void*, DWORD, void* user) { callLog->push_back(int(reinterpret_cast<intptr_t>(user))); }


// An entry as set: its tag in the call log and its priority.
struct Added {
    int tag;
    int priority;
};

// A new entry, owned by the table.
TChainEntry* makeEntry(int tag, int priority, THandleTable& table)
{
    auto owned = std::make_unique<TChainEntry>(THandleKind::Dsp, 1, priority);
    TChainEntry* e = owned.get();
    e->proc = &logCall;
    e->user = reinterpret_cast<void*>(intptr_t(tag));
    EXPECT_NE(table.add(owned), 0u);
    return e;
}

}  // namespace

TEST(TProcessingChain, RunsByPriorityThenInSetOrder)
{
    struct Case {
        const char* what;
        std::vector<Added> added;  // in the order they are set
        std::vector<int> order;    // tags as they run
    };
    const Case cases[] = {
        {"already in order", {{1, 6}, {2, 5}, {3, 1}, {4, 0}}, {1, 2, 3, 4}},
        {"reversed", {{1, 0}, {2, 1}, {3, 5}, {4, 6}}, {4, 3, 2, 1}},
        {"equal priorities keep their order", {{1, 5}, {2, 5}, {3, 5}}, {1, 2, 3}},
        {"mixed", {{1, 1}, {2, 5}, {3, 0}, {4, 6}, {5, 5}, {6, 1}}, {4, 2, 5, 1, 6, 3}},
        {"negative priorities last", {{1, -3}, {2, 0}, {3, -1}}, {2, 3, 1}},
        {"one", {{1, 2}}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        THandleTable table;
        TProcessingChain chain;
        for (const Added& a : c.added)
            chain.insert(makeEntry(a.tag, a.priority, table));
        std::vector<int> log;
        callLog = &log;
        float block[4] = {};
        chain.run(block, sizeof block, true, 2);
        EXPECT_EQ(log, c.order);
        for (TChainEntry* e : chain.takeAll())
            table.remove(e->handle());
    }
}

TEST(TProcessingChain, TakenEntriesNoLongerRun)
{
    THandleTable table;
    TProcessingChain chain;
    std::vector<uint32_t> handles;
    for (int tag : {1, 2, 3, 4}) {
        TChainEntry* e = makeEntry(tag, 10 - tag, table);
        handles.push_back(e->handle());
        chain.insert(e);
    }
    std::vector<int> log;
    callLog = &log;
    int16_t block[8] = {};

    TChainEntry* taken = chain.take(handles[1]);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->handle(), handles[1]);
    chain.run(block, sizeof block, false, 2);
    EXPECT_EQ(log, (std::vector<int>{1, 3, 4}));

    EXPECT_EQ(chain.take(handles[1]), nullptr);  // already out
    EXPECT_EQ(chain.take(0), nullptr);

    auto all = chain.takeAll();
    EXPECT_EQ(all.size(), 3u);
    EXPECT_TRUE(chain.empty());
    log.clear();
    chain.run(block, sizeof block, false, 2);
    EXPECT_TRUE(log.empty());
    for (TChainEntry* e : all)
        table.remove(e->handle());
    table.remove(taken->handle());
}

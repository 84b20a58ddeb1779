// The effect chain on a route with no window: the gain plug-in started on the route's output
// stream at a priority before and after the meter, paused, resumed and stopped, its bank written
// and read back, and the detach of OFF.
#include "../engine/RouteFixture.h"

#include "EffectChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace vt::test;
using vt::effects::TEffectChain;

namespace {

std::string binDir()
{
    const char* dir = std::getenv("VELTRANE_BIN_DIR");
    return dir ? std::string(dir) : std::string(".");
}
std::string gainPath() { return binDir() + "/VST/VeltraneGain.so"; }
constexpr int GainParam = 0;    // 0.5 is 0 dB, 0.25 is -12 dB
constexpr float Minus12Db = 0.25f;

class EffectChainTest : public RouteTest {
protected:
    // The generator's own -6 dBFS: a meter position near 50, where a quarter is still read well.
    EffectChainTest() { sineVolume = 0.0; }

    void SetUp() override
    {
        RouteTest::SetUp();
        folder = std::filesystem::temp_directory_path() / ("vt-chain-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(TEffectChain::bindLibrary(binDir() + "/bass_vst.so", folder.string()));
        ASSERT_TRUE(start());
        chain.attach(route->State.OutputStream);
        wait(600);
        unity = heardDb();
        ASSERT_GT(unity, -40.0) << "no routed sine";
    }

    void TearDown() override
    {
        chain.detach();
        stop();
        std::filesystem::remove_all(folder);
        RouteTest::TearDown();
    }

    // The routed sine's level at the sink's monitor, once a change has reached it.
    double heardDb()
    {
        wait(300);
        std::vector<double> levels;
        const StereoSignal signal = record(0.6);
        for (double t = 0; t + 0.1 <= signal.seconds(); t += 0.1)
            levels.push_back(rmsDb(signal.slice(t, t + 0.1)).left);
        std::nth_element(levels.begin(), levels.begin() + long(levels.size() / 2), levels.end());
        return levels[levels.size() / 2];
    }

    // The left meter's median position over about a second.
    int meteredLevel()
    {
        std::vector<int> seen;
        for (int i = 0; i < 50; ++i) {
            wait(20);
            seen.push_back(int(lastMeterLevels.load() >> 16));
        }
        std::sort(seen.begin(), seen.end());
        return seen[seen.size() / 2];
    }

    std::vector<uint8_t> readBytes(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    TEffectChain chain;
    std::filesystem::path folder;
    double unity = 0.0;
};

// Priority 2 runs before the meter (priority 1): the cut is heard and metered. Priority 0 runs
// after it: heard, but the meter still shows the sine at full level.
TEST_F(EffectChainTest, GainBeforeAndAfterTheMeter)
{
    wait(300);
    const int base = meteredLevel();
    ASSERT_GT(base, 20);
    struct Case {
        int priority;
        int metered;
    } cases[] = {{0, base}, {2, base / 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.priority);
        ASSERT_TRUE(chain.start(0, gainPath(), c.priority));
        ASSERT_TRUE(chain.running(0));
        chain.setParam(0, GainParam, Minus12Db);
        EXPECT_NEAR(heardDb() - unity, -12.0, 0.5);
        EXPECT_NEAR(meteredLevel(), c.metered, base / 10 + 1);
        chain.stop(0);
        EXPECT_FALSE(chain.running(0));
    }
}

TEST_F(EffectChainTest, PauseResumeStop)
{
    ASSERT_TRUE(chain.start(1, gainPath(), 2));
    const BASS_VST_INFO& info = chain.info(1);
    EXPECT_NE(info.dspHandle, 0u);
    EXPECT_STREQ(info.productName, "Veltrane Gain");
    EXPECT_EQ(chain.programName(1, chain.program(1)).empty(), chain.programCount(1) == 0);
    ASSERT_GT(chain.paramCount(1), GainParam);
    EXPECT_STREQ(chain.paramInfo(1, GainParam).name, "Gain");
    chain.setParam(1, GainParam, Minus12Db);
    EXPECT_FLOAT_EQ(chain.param(1, GainParam), Minus12Db);
    EXPECT_NEAR(heardDb() - unity, -12.0, 0.5);

    chain.pause(1);
    EXPECT_TRUE(chain.paused(1));
    EXPECT_TRUE(chain.running(1)) << "a paused plug-in stays in the chain";
    EXPECT_NEAR(heardDb() - unity, 0.0, 0.5);

    chain.resume(1);
    EXPECT_FALSE(chain.paused(1));
    EXPECT_NEAR(heardDb() - unity, -12.0, 0.5);

    const DWORD handle = chain.handle(1);
    chain.stop(1);
    EXPECT_FALSE(chain.running(1));
    EXPECT_FALSE(chain.paused(1));
    EXPECT_EQ(chain.info(1).dspHandle, 0u);
    EXPECT_EQ(chain.handle(1), handle) << "the handle stays until the next start";
    EXPECT_NEAR(heardDb() - unity, 0.0, 0.5);
}

TEST_F(EffectChainTest, RefusedStartsLeaveTheSlotStopped)
{
    const std::string notAPlugin = (folder / "not-a-plugin.so").string();
    std::ofstream(notAPlugin) << "not a library";
    for (const std::string& path : {notAPlugin, (folder / "missing.so").string()}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(chain.start(2, path, 2));
        EXPECT_FALSE(chain.running(2));
        EXPECT_EQ(chain.info(2).dspHandle, 0u);
    }
    // Not attached: nothing starts.
    TEffectChain detached;
    EXPECT_FALSE(detached.start(0, gainPath(), 2));
    EXPECT_FALSE(detached.running(0));
}

// The gain plug-in has no bank data of its own: its bank is a regular bank of every program. It
// is read back into a plug-in whose gain was moved since, and the cut is heard again.
TEST_F(EffectChainTest, BankWrittenAndReadBack)
{
    ASSERT_TRUE(chain.start(0, gainPath(), 2));
    chain.setParam(0, GainParam, Minus12Db);
    const std::string bank = (folder / "gain.fxb").string();
    ASSERT_TRUE(chain.writeBank(0, bank));

    const std::vector<uint8_t> bytes = readBytes(bank);
    ASSERT_GE(bytes.size(), RegularBankHeaderSize);
    const auto field = [&](size_t at) {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    EXPECT_EQ(field(0), ChunkMagic);
    EXPECT_EQ(field(8), RegularBankMagic);
    EXPECT_EQ(field(16), chain.info(0).uniqueID);
    const uint32_t programs = field(24);
    const uint32_t params = uint32_t(chain.paramCount(0));
    EXPECT_EQ(bytes.size(), RegularBankHeaderSize + programs * (ProgramRecordHeaderSize + 4 * params));

    chain.setParam(0, GainParam, 0.5f);
    EXPECT_NEAR(heardDb() - unity, 0.0, 0.5);
    EXPECT_EQ(chain.readSettingsFile(0, bank), TSettingsRead::Applied);
    EXPECT_FLOAT_EQ(chain.param(0, GainParam), Minus12Db);
    EXPECT_NEAR(heardDb() - unity, -12.0, 0.5);

    // Another plug-in's bank, a folder and a missing file change nothing.
    std::vector<uint8_t> other = bytes;
    other[19] ^= 0xFF;
    const std::string otherBank = (folder / "other.fxb").string();
    std::ofstream(otherBank, std::ios::binary).write(reinterpret_cast<const char*>(other.data()), std::streamsize(other.size()));
    chain.setParam(0, GainParam, 0.5f);
    struct Case {
        std::string path;
        TSettingsRead result;
    } cases[] = {{otherBank, TSettingsRead::NotForPlugin},
                 {folder.string(), TSettingsRead::Unreadable},
                 {(folder / "missing.fxb").string(), TSettingsRead::Unreadable}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(chain.readSettingsFile(0, c.path), c.result);
        EXPECT_FLOAT_EQ(chain.param(0, GainParam), 0.5f);
    }

    // A bank that cannot be written: the old file stays.
    EXPECT_FALSE(chain.writeBank(0, (folder / "gain.fxb" / "under-a-file.fxb").string()));
    EXPECT_EQ(readBytes(bank), bytes);
}

// OFF's detach takes every plug-in out of the stream: the sound is unprocessed again, no slot
// runs or holds a handle, and nothing starts until the next attach.
TEST_F(EffectChainTest, DetachLeavesNoPluginRunning)
{
    ASSERT_TRUE(chain.start(0, gainPath(), 2));
    ASSERT_TRUE(chain.start(3, gainPath(), 7));
    chain.setParam(0, GainParam, Minus12Db);
    chain.setParam(3, GainParam, Minus12Db);
    EXPECT_NEAR(heardDb() - unity, -24.0, 0.7);

    const DWORD stream = chain.stream();
    chain.detach();
    for (int slot = 0; slot < TEffectChain::SlotCount; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_FALSE(chain.running(slot));
        EXPECT_EQ(chain.handle(slot), 0u);
    }
    EXPECT_EQ(chain.stream(), 0u);
    EXPECT_NEAR(heardDb() - unity, 0.0, 0.5);
    EXPECT_FALSE(chain.start(0, gainPath(), 2));

    chain.attach(stream);
    ASSERT_TRUE(chain.start(0, gainPath(), 2));
    chain.setParam(0, GainParam, Minus12Db);
    EXPECT_NEAR(heardDb() - unity, -12.0, 0.5);
}

}  // namespace
